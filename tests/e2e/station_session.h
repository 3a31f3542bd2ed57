#pragma once
// The command words write, verify and read end to end: one qbxsim unit in
// a folder of its own, qbxflash run against it as a script runs it, and
// what the tests compare with: the blocks an image must leave in the
// FLASH, the bytes qbxflash must send, the JSON lines it must print.
//
//   e2e::StationSession unit;
//   const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{0x10000, 600}});
//   ASSERT_TRUE(unit.SrecCat(pieces, e2e::kImageFile));
//   ASSERT_TRUE(unit.Start({"--program-reply", "0=62 3A"}));
//   const e2e::ScriptedRun run = unit.Run({"write", e2e::kImageFile, "--json"});
//   EXPECT_EQ(0, run.status);
//   EXPECT_EQ(e2e::ExpectedBlocks(pieces), unit.Flash());  // qbxsim ended: the port closed
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/json_value.h"

namespace e2e {

constexpr uint32_t kBlockSize = 256;

// 256-byte blocks by their start address.
using BlockMap = std::map<uint32_t, Bytes>;

// Data of an image from an address on.
struct Piece {
  uint32_t address;
  Bytes data;
  std::string binary;  // the file holding data, when there is one
};

// The same bytes for the same seed, so a failure shows again.
Bytes RandomBytes(size_t count, unsigned seed);

// Every block the pieces touch, 0xFF where none has data.
BlockMap ExpectedBlocks(const std::vector<Piece>& pieces);

// The S1, S2 and S3 records of an S-record text as blocks, 0xFF where no
// record has data: qbxsim's --flash-out, or what read wrote.
BlockMap RecordBlocks(const std::string& records);

Bytes Concat(const std::vector<Bytes>& pieces);
// The handshake, then every block programmed and verified at the first try.
Bytes CleanWrite(const BlockMap& blocks);
// The handshake, then a Verify Block command for every block.
Bytes ReadBack(const BlockMap& blocks);

testing::AssertionResult Shell(const std::string& command);

// A --json run's standard output, a value per line. A line that is not
// JSON, or a last line that is not the result event, fails the test.
std::vector<JsonValue> JsonLines(const std::string& output);
// The block events among them as "0x10100 retried 1": address, action,
// attempts.
std::vector<std::string> BlockEvents(const std::vector<JsonValue>& lines);
// A JSON text as one value, as a report file holds it; text that is not
// JSON fails the test.
JsonValue ParsedJson(const std::string& text);
// The texts of the items of an array member, as "written" holds them.
std::vector<std::string> ItemTexts(const JsonValue& value, const std::string& key);
// "0x10100 programmed 1" for every block.
std::vector<std::string> BlockEventsOf(const BlockMap& blocks, const std::string& action);

struct StationSession {
  TempDir dir;
  Sim sim;

  // Binaries of random bytes for a tool to make an image of: a piece of
  // size bytes at each address, each of its own seed from seed on.
  std::vector<Piece> WriteBinaries(const std::vector<std::pair<uint32_t, size_t>>& parts,
                                   unsigned seed = 1) const;
  // srec_cat's S-records of the pieces in file, as a firmware engineer's
  // build leaves them (LF, an S0 header, a count and an end record).
  testing::AssertionResult SrecCat(const std::vector<Piece>& pieces, const std::string& file) const;
  // qbxsim on its own pty, --once, its FLASH written to a file on the way out.
  testing::AssertionResult Start(std::vector<std::string> simArgs = {});
  // qbxflash with args and "--port" qbxsim's device.
  ScriptedRun Run(std::vector<std::string> args) const;
  // The FLASH once qbxsim has ended; it must end cleanly, having seen the
  // port closed.
  BlockMap Flash();
};

// The firmware file a session's image is written to.
inline const std::string kImageFile = "IN.S19";

// Three whole blocks from 0x10000 in kImageFile.
void WriteThreeBlocks(const StationSession& unit);

}  // namespace e2e
