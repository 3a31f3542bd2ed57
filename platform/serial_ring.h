#pragma once
// The serial kit's receive and transmit buffers: a ring of at most
// kSerialBufferSize bytes that hands its filled and its free part to
// readv/writev as up to two segments.
#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qbxflash {

constexpr int kSerialBufferSize = 512;

struct SerialRing {
  uint8_t data[kSerialBufferSize];
  int capacity = kSerialBufferSize;
  int head = 0;  // the oldest byte
  int count = 0;

  void Reset(int size) {
    capacity = size;
    head = 0;
    count = 0;
  }
  bool Full() const { return count >= capacity; }
  // Every byte sent or received passes here: an index past the end wraps
  // by a subtraction, not a division (both stay below twice the capacity).
  int Wrapped(int index) const { return index >= capacity ? index - capacity : index; }
  void Push(uint8_t value) {
    data[Wrapped(head + count)] = value;
    ++count;
  }
  // Up to n of the oldest bytes into out, in at most two copies; how many.
  int Take(uint8_t* out, int n) {
    const int taken = std::min(n, count);
    const int first = std::min(taken, capacity - head);
    std::memcpy(out, data + head, static_cast<size_t>(first));
    std::memcpy(out + first, data, static_cast<size_t>(taken - first));
    Consumed(taken);
    return taken;
  }
  void Consumed(int n) {
    head = Wrapped(head + n);
    count -= n;
  }
  void Filled(int n) { count += n; }
  int FilledPart(iovec part[2]) {
    int first = std::min(count, capacity - head);
    part[0] = {data + head, static_cast<size_t>(first)};
    part[1] = {data, static_cast<size_t>(count - first)};
    return part[1].iov_len ? 2 : 1;
  }
  int FreePart(iovec part[2]) {
    int tail = (head + count) % capacity;
    int room = capacity - count;
    int first = std::min(room, capacity - tail);
    part[0] = {data + tail, static_cast<size_t>(first)};
    part[1] = {data, static_cast<size_t>(room - first)};
    return part[1].iov_len ? 2 : 1;
  }
};

}  // namespace qbxflash
