// qbxsim's unit on any byte stream from the host, with faults chosen by the
// input's first bytes: the parser's state stays within a message's bounds
// and the unit only ever answers with whole chunks.
#include <cstddef>
#include <cstdint>

#include "sim/unit_state.h"

namespace qbxflash {

namespace {

qbxsim::UnitFaults FaultsFrom(const uint8_t*& data, size_t& size) {
  qbxsim::UnitFaults faults;
  if (size < 2) return faults;
  const uint8_t choice = data[0];
  const uint8_t value = data[1];
  data += 2;
  size -= 2;
  const qbxsim::BlockSelector first{false, 0};
  if (choice & 1) faults.programReply.push_back({first, {0x62, 0x3A}, false});
  if (choice & 2) faults.verifyReply.push_back({first, {0x61, 0x37}, (choice & 4) != 0});
  if (choice & 8) faults.corruptVerify.push_back({first, static_cast<unsigned>(value) + 1});
  if (choice & 16) faults.silentAfter = value % 4;
  if (choice & 32) faults.extraAfterProgram.push_back({{true, 0}, {0x80}, false});
  if (choice & 64) faults.unsolicited.push_back({0x91, value});
  return faults;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qbxsim::UnitState unit = qbxsim::MakeUnit(FaultsFrom(data, size));
  qbxsim::UnitOutput out;
  for (size_t i = 0; i < size; ++i) {
    qbxsim::UnitFeed(unit, data[i], out);
    if (unit.bodyLeft > 15) __builtin_trap();
    if (unit.message.size() > 16) __builtin_trap();
    if (unit.blockData.size() > 256) __builtin_trap();
    if (data[i] == 0xFF && i % 7 == 0) qbxsim::UnitUnsolicited(unit, out);
  }
  qbxsim::UnitDropPartial(unit, out);
  for (const auto& chunk : out.replies) {
    if (chunk.bytes.empty()) __builtin_trap();
  }
  return 0;
}

}  // namespace qbxflash
