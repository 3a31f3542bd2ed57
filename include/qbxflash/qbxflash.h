#pragma once
// libqbxflash: a QBX-305 unit's FLASH written, verified and read from a
// program, the way the command words write, verify and read do it, with
// the same results, the same events and the same exit statuses.
//
// Nothing here is process-wide: an Image, a Unit and a Stop are the
// caller's, and two units driven from two threads share nothing but what
// the caller shares (a read-only Image, a Stop). The library installs no
// signal handler, touches no console and never ends the process.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qbxflash/export.h"

namespace qbxflash {

// The library's version, as the command words' --version tells it.
QBXFLASH_API const char* LibraryVersion();

// The statuses of a result: the command words' exit statuses.
namespace status {
constexpr int kDone = 0;
constexpr int kFailed = 1;       // a block failed after its retries, a wrong handshake, differences
constexpr int kUsage = 2;        // bad settings, a file that cannot be read or is not sound
constexpr int kPort = 3;         // the port could not be opened or failed
constexpr int kNoAnswer = 4;     // the unit did not answer in time
constexpr int kAbandoned = 130;  // a Stop ended the command
}  // namespace status

// What a load, an open, a write, a verify or a read came to: the fields of
// the command words' result event. reason says what went wrong as standard
// error and the JSON "reason" say it; "" when ok.
struct Result {
  bool ok = false;
  int status = status::kUsage;
  uint64_t blocks = 0;  // the command's blocks, done or not
  uint64_t programmed = 0;
  uint64_t skipped = 0;  // held the file's bytes already
  uint64_t retries = 0;  // tries after the first, over all blocks
  uint64_t failed = 0;
  uint64_t different = 0;  // verify: blocks the unit holds otherwise
  double seconds = 0;
  std::string reason;
};

struct LoadOptions {
  // "srec", "ihex", "elf", "bin" as --format takes them; "": told by the
  // file's first bytes.
  std::string format;
  bool baseGiven = false;  // --base: where a raw binary's first byte goes
  uint32_t base = 0;
  uint64_t maxBytes = 0;  // the blocks' bytes at the most; 0: prepare's --max-size default
};

struct ImageBlocks;  // the laid-out blocks, the library's own

// A firmware file laid out in the unit's blocks, as write and verify send
// it. Copies share the blocks, read only, so one image may serve units on
// several threads at once.
struct Image {
  Result loaded;       // ok, or kUsage with the reason
  std::string path;    // as given: the start event's "file"
  std::string format;  // "S-record", "Intel HEX", ...
  std::string sha256;  // of the file's bytes, lower-case hex
  uint64_t fileBytes = 0;
  uint64_t blocks = 0;
  bool sound = false;
  // When not sound: the findings as check prints them, "PATH:LINE: ...".
  std::vector<std::string> findings;
  std::shared_ptr<const ImageBlocks> data;
};

// Any file the command words take. An image that is not sound has its
// findings and loaded.status kUsage; it is refused by Write and Verify.
QBXFLASH_API Image LoadImage(const std::string& path, const LoadOptions& options = {});

struct PortSettings {
  long baud = 19200;            // 9600, 19200, 38400, 57600 or 115200
  double timeoutSeconds = 2.0;  // the longest silence of the unit
  // --com N=DEVICE: COM1 to COM4 stand for these devices; unmapped they
  // are /dev/ttyS0 to /dev/ttyS3.
  std::vector<std::pair<int, std::string>> comMap;
};

// What the command words tell, one value per step, in their order: start,
// unit (the handshakes are done), one block event per block, progress
// events between them, and result. kind and json are exactly the "event"
// key and the JSON line of `qbxflash write --json` (its run, id, time and
// station fields included); progress has no JSON line, json is "" then.
struct Event {
  std::string kind;  // "start", "unit", "block", "progress", "result"
  std::string json;
  std::string port;  // as the unit was opened: "COM2", "/dev/ttyUSB0"
  uint64_t sequence = 0;
  // start
  std::string command;  // "write", "verify", "read"
  std::string file;
  long baud = 0;
  // unit
  bool alreadyInProgramMode = false;
  // block
  uint32_t address = 0;
  std::string action;  // "programmed", "skipped", "retried", "failed", "same", "different", "read"
  unsigned attempts = 0;
  std::string why;  // what was wrong with a try
  // progress
  std::string phase;  // "handshake", "writing", "verifying", "reading", "retry", "done", "failed"
  uint64_t blocksDone = 0;
  uint64_t blocksTotal = 0;
  // result (blocks too for start)
  Result result;
};

// Told on the thread that runs the command, before the command goes on:
// an observer that takes long holds the unit up. What it throws ends the
// command at its next step (no more events are told to it) and is thrown
// again from Write, Verify or Read once the command has ended.
using Observer = std::function<void(const Event&)>;

struct StopState;
struct StateAccess;  // the library's way in

// A stop another thread (or a signal handler's thread, or Python's Ctrl-C)
// requests: every command that watches it ends at its next wait, within a
// few milliseconds, with status::kAbandoned, and the ones begun after it
// end at once. It stays requested. One stop may be shared by many units.
class QBXFLASH_API Stop {
 public:
  Stop();
  ~Stop();
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;
  // From any thread, as often as wanted; async-signal-safe.
  void Request();
  bool Requested() const;

 private:
  friend struct StateAccess;
  std::unique_ptr<StopState> state_;
};

struct CommandOptions {
  int retries = 2;             // write: tries after the first; read: the reads that confirm
  bool skipSame = false;       // write: a block the unit holds already is not programmed
  bool keepUnwritten = false;  // reserved; refused with kUsage until the library has it
  double waitUnitSeconds = 0;  // reset until the unit answers, this long; 0: one reset
  Observer observer;           // may be empty
  Stop* stop = nullptr;        // may be null; must outlive the command
};

struct UnitState;

// One unit on its port, open from Open to Close (or its destruction). A
// Unit is driven by one thread at a time; different units by different
// threads at once. A Unit moved from may only be destroyed or assigned to.
class QBXFLASH_API Unit {
 public:
  Unit();
  ~Unit();  // closes the port
  Unit(Unit&& other) noexcept;
  Unit& operator=(Unit&& other) noexcept;
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;
  bool IsOpen() const;
  const std::string& Port() const;    // as given
  const std::string& Device() const;  // the device it stands for

 private:
  friend struct StateAccess;
  std::unique_ptr<UnitState> state_;
};

// Opens port ("COM2", "/dev/ttyUSB0", a /dev/serial/by-id/ link) at the
// settings' rate. Not ok: kUsage for settings the command words refuse,
// kPort with the system's reason, the port named as the command words
// name it.
QBXFLASH_API Result Open(Unit& unit, const std::string& port, const PortSettings& settings = {});
// Releases the port; ok when it was not open.
QBXFLASH_API Result Close(Unit& unit);

QBXFLASH_API Result Write(Unit& unit, const Image& image, const CommandOptions& options = {});
QBXFLASH_API Result Verify(Unit& unit, const Image& image, const CommandOptions& options = {});
// length bytes from address on into *bytes (replaced), whole or not at all.
QBXFLASH_API Result Read(Unit& unit, uint32_t address, uint64_t length, std::vector<uint8_t>* bytes,
                         const CommandOptions& options = {});

}  // namespace qbxflash
