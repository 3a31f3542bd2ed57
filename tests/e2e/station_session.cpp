#include "e2e/station_session.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

namespace e2e {
namespace {

const char kFlashOut[] = "flash.s37";

// The two digits at the given position, so "3A" gives 58. std::stoul throws on text that doesn't
// start as a number, so a garbled record ends the test with an exception.
int HexByte(const std::string& text, size_t at) {
  return static_cast<int>(std::stoul(text.substr(at, 2), nullptr, 16));
}

void Put(BlockMap& blocks, uint32_t address, uint8_t value) {
  // The mask needs a block size that is a power of two: 0x10123 belongs to block 0x10100 at offset
  // 0x23. try_emplace fills with 0xFF only when the block is new, so bytes put earlier stay.
  Bytes& block = blocks.try_emplace(address & ~(kBlockSize - 1), Bytes(kBlockSize, 0xFF)).first->second;
  block[address & (kBlockSize - 1)] = value;
}

// One S1, S2 or S3 record's data into blocks; any other line is left out.
void PutRecord(BlockMap& blocks, const std::string& line) {
  if (line.size() < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3') return;
  // S1 has 2 address bytes, S2 has 3 and S3 has 4.
  const size_t addressBytes = static_cast<size_t>(line[1] - '0') + 1;
  const size_t count = static_cast<size_t>(HexByte(line, 2));
  const uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(4, 2 * addressBytes), nullptr, 16));
  // The count covers address, data and checksum, so an S1 record with count 0x13 (19) holds 16
  // data bytes. Adding on the left instead of subtracting from count keeps a short count from
  // wrapping around.
  for (size_t i = 0; i + addressBytes + 1 < count; ++i) {
    Put(blocks, address + static_cast<uint32_t>(i),
        static_cast<uint8_t>(HexByte(line, 4 + 2 * (addressBytes + i))));
  }
}

std::string Address(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", address);
  return text;
}

}  // namespace

Bytes RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(count);
  // The standard fixes mt19937's sequence, so a seed gives the same bytes with every library; a
  // distribution would not promise that.
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// 600 bytes from 0x10000 give three blocks, the last with 88 data bytes and 168 of 0xFF. Where
// pieces overlap, the later one wins.
BlockMap ExpectedBlocks(const std::vector<Piece>& pieces) {
  BlockMap blocks;
  for (const Piece& piece : pieces) {
    for (size_t i = 0; i < piece.data.size(); ++i) {
      Put(blocks, piece.address + static_cast<uint32_t>(i), piece.data[i]);
    }
  }
  return blocks;
}

BlockMap RecordBlocks(const std::string& records) {
  BlockMap blocks;
  std::istringstream lines(records);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    PutRecord(blocks, line);
  }
  return blocks;
}

Bytes Concat(const std::vector<Bytes>& pieces) {
  Bytes all;
  for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

Bytes CleanWrite(const BlockMap& blocks) {
  Bytes wire = kHandshake;
  for (const auto& [address, block] : blocks) {
    wire = Concat({wire, ProgramCommand(address, block), VerifyCommand(address)});
  }
  return wire;
}

Bytes ReadBack(const BlockMap& blocks) {
  Bytes wire = kHandshake;
  for (const auto& block : blocks) wire = Concat({wire, VerifyCommand(block.first)});
  return wire;
}

// The status is that of the whole shell line, so in a chain joined by && a failing step fails it
// all.
testing::AssertionResult Shell(const std::string& command) {
  if (std::system(command.c_str()) == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "failed (srec_cat is in Debian's srecord, objcopy in binutils): "
                                     << command;
}

std::vector<JsonValue> JsonLines(const std::string& output) {
  std::vector<JsonValue> values;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Added before parsing, so a line that fails to parse still keeps its place in the result.
    values.emplace_back();
    std::string error;
    EXPECT_TRUE(ParseJson(line, &values.back(), &error)) << "not JSON, " << error << ": " << line;
    EXPECT_EQ(JsonValue::Kind::Object, values.back().kind) << line;
  }
  EXPECT_FALSE(values.empty()) << "no JSON lines at all";
  // EXPECT_FALSE doesn't leave the function, and front() or back() of an empty vector is
  // undefined.
  if (!values.empty()) {
    EXPECT_EQ("start", values.front()["event"]) << output;
    EXPECT_EQ("result", values.back()["event"]) << output;
  }
  return values;
}

std::vector<std::string> BlockEvents(const std::vector<JsonValue>& lines) {
  std::vector<std::string> events;
  for (const JsonValue& line : lines) {
    if (line["event"] != "block") continue;
    // The address is read as decimal and printed as hex: 65792 becomes 0x10100.
    events.push_back(Address(static_cast<uint32_t>(std::stoul(line["address"]))) + " " + line["action"] +
                     " " + line["attempts"]);
  }
  return events;
}

JsonValue ParsedJson(const std::string& text) {
  JsonValue value;
  std::string error;
  EXPECT_TRUE(ParseJson(text, &value, &error)) << error << ": " << text;
  return value;
}

void WriteThreeBlocks(const StationSession& unit) {
  ASSERT_TRUE(unit.SrecCat(unit.WriteBinaries({{0x10000, 3 * kBlockSize}}), kImageFile));
}

std::vector<std::string> ItemTexts(const JsonValue& value, const std::string& key) {
  std::vector<std::string> texts;
  const auto member = value.members.find(key);
  EXPECT_TRUE(member != value.members.end()) << "no " << key;
  if (member == value.members.end()) return texts;
  for (const JsonValue& item : member->second.items) texts.push_back(item.text);
  return texts;
}

std::vector<std::string> BlockEventsOf(const BlockMap& blocks, const std::string& action) {
  std::vector<std::string> events;
  for (const auto& block : blocks) events.push_back(Address(block.first) + " " + action + " 1");
  return events;
}

std::vector<Piece> StationSession::WriteBinaries(const std::vector<std::pair<uint32_t, size_t>>& parts,
                                                 unsigned seed) const {
  std::vector<Piece> pieces;
  for (const auto& [address, size] : parts) {
    Piece piece{address, RandomBytes(size, seed), "part" + std::to_string(seed) + ".bin"};
    // Each piece gets its own bytes and file name, part1.bin then part2.bin. A second call with an
    // overlapping seed range would write the same names again.
    ++seed;
    dir.Write(piece.binary, std::string(piece.data.begin(), piece.data.end()));
    pieces.push_back(piece);
  }
  return pieces;
}

testing::AssertionResult StationSession::SrecCat(const std::vector<Piece>& pieces,
                                                 const std::string& file) const {
  std::string command = "cd '" + dir.path + "' && srec_cat";
  // srec_cat applies -offset to the input named just before it, so each binary is followed by its
  // own address.
  for (const Piece& piece : pieces)
    command += " " + piece.binary + " -binary -offset " + Address(piece.address);
  return Shell(command + " -o '" + file + "'");
}

testing::AssertionResult StationSession::Start(std::vector<std::string> simArgs) {
  simArgs.push_back("--flash-out");
  simArgs.push_back(dir.File(kFlashOut));
  return sim.Start(dir, simArgs);
}

// Call after Start(), which sets up the simulator whose device is passed here.
ScriptedRun StationSession::Run(std::vector<std::string> args) const {
  args.push_back("--port");
  args.push_back(sim.device);
  return RunScripted(dir, args, "");
}

BlockMap StationSession::Flash() {
  // The dump is written as qbxsim exits, so reading it before this wait could find no file or part
  // of one.
  EXPECT_EQ(0, sim.WaitExit());
  return RecordBlocks(dir.Read(kFlashOut));
}

}  // namespace e2e
