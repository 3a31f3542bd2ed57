// Several commands adding to one metrics file: each update reads the file
// again under a lock and adds only its own new units, where a command that
// kept its own copy from its start would write the others' units back out
// of the file.
#include <unistd.h>

#include "platform/lock_file.h"
#include "station/unit_metrics.h"

namespace qbxflash {

namespace {

void AddWarning(std::string* warning, const std::string& text) {
  if (!warning->empty()) *warning += "; ";
  *warning += text;
}

}  // namespace

bool AddToMetricsFile(const std::string& path, const UnitMetrics& added, std::string* warning,
                      std::string* why) {
  warning->clear();
  const std::string target = MetricsTarget(path, why);
  if (target.empty()) return false;
  std::string lockWhy;
  // Waits for the commands before it; another command holds the lock only
  // while it reads and writes the file. An ending signal stops the wait.
  const int lock = OpenOwnLock(LockPathBeside(target), &lockWhy);
  const LockWait locked = lock < 0 ? LockWait::Failed : WaitForLock(lock, &lockWhy);
  if (locked == LockWait::Interrupted) {
    close(lock);
    *why = "interrupted while another command held its lock";
    return false;
  }
  if (locked == LockWait::Failed) AddWarning(warning, "written without its lock (" + lockWhy + ")");
  UnitMetrics metrics;
  std::string loadWhy;
  if (!LoadEarlierMetrics(target, &metrics, &loadWhy)) {
    AddWarning(warning, "what was there is not read, the counts start from zero: " + loadWhy);
    metrics = UnitMetrics{};
  }
  AddMetrics(metrics, added);
  const bool written = WriteMetricsFile(target, metrics, why);
  if (lock >= 0) close(lock);  // closing lets the next command in; nothing written to it
  return written;
}

}  // namespace qbxflash
