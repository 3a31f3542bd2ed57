#include "platform/port_list.h"

#include <grp.h>
#include <linux/serial.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace qbxflash {

namespace fs = std::filesystem;

namespace {

// The device families listed, in the order they are shown.
const char* const kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

struct NameOrder {
  int family = 0;
  unsigned long number = 0;
};

// "ttyUSB3" -> family 1, number 3; nothing for names of other devices
// (ttySAC0, ttyUSBx, tty5).
std::optional<NameOrder> ParseName(const std::string& name) {
  for (int family = 0; family < 3; ++family) {
    const std::string prefix = kFamilies[family];
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (!AllDigits(digits) || digits.size() > 9) continue;
    return NameOrder{family, std::stoul(digits)};
  }
  return std::nullopt;
}

// The first line of a small sysfs attribute, without its line end.
std::string ReadAttribute(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return {};
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// The kernel's UART type of a ttyS slot; 0 (PORT_UNKNOWN) for a slot with
// no UART behind it and for one sysfs says nothing about.
int UartTypeOf(const fs::path& classEntry) {
  const std::string text = ReadAttribute(classEntry / "type");
  if (!AllDigits(text) || text.size() > 6) return PORT_UNKNOWN;
  return std::stoi(text);
}

// The driver that runs the device. The kernel's serial core hangs its own
// port and controller devices (bus "serial-base") between a UART and the
// driver that found it; the driver worth naming sits above them.
std::string DriverOf(const fs::path& classEntry) {
  std::error_code error;
  fs::path device = fs::canonical(classEntry / "device", error);
  if (error) return {};
  for (int depth = 0; depth < 4 && device.has_relative_path(); ++depth) {
    const fs::path link = fs::read_symlink(device / "driver", error);
    if (error) return {};
    // .../bus/<bus>/drivers/<driver>
    if (link.parent_path().parent_path().filename() != "serial-base") return link.filename().string();
    device = device.parent_path();
  }
  return {};
}

// Device name -> the by-id links that point to it, sorted.
std::map<std::string, std::vector<std::string>> ByIdLinks(const fs::path& devRoot) {
  std::map<std::string, std::vector<std::string>> links;
  std::error_code error;
  const fs::path byId = devRoot / "serial" / "by-id";
  for (fs::directory_iterator it(byId, error), end; !error && it != end; it.increment(error)) {
    std::error_code linkError;
    const fs::path target = fs::read_symlink(it->path(), linkError);
    if (linkError) continue;
    links[target.filename().string()].push_back(it->path().string());
  }
  for (auto& entry : links) std::sort(entry.second.begin(), entry.second.end());
  return links;
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(4096);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::to_string(gid);
  return found->gr_name;
}

void NoteAccess(SerialPortEntry& port) {
  port.accessible = access(port.devicePath.c_str(), R_OK | W_OK) == 0;
  struct stat status {};
  if (stat(port.devicePath.c_str(), &status) == 0) port.group = GroupName(status.st_gid);
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Candidate names from sysfs; with sysfs unreadable, the USB devices that
// /dev holds (their nodes exist only while the device is there).
std::vector<std::string> CandidateNames(const PortListRoots& roots, bool* sysfsReadable) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(roots.sysClassTty, error);
  *sysfsReadable = !error;
  const fs::path where = *sysfsReadable ? fs::path(roots.sysClassTty) : fs::path(roots.dev);
  if (!*sysfsReadable) it = fs::directory_iterator(where, error);
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto order = ParseName(name);
    if (!order || (!*sysfsReadable && order->family == 0)) continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace

PortList ListSerialPorts(const PortListRoots& roots) {
  PortList list;
  const auto byId = ByIdLinks(roots.dev);
  for (const std::string& name : CandidateNames(roots, &list.sysfsReadable)) {
    SerialPortEntry port;
    port.name = name;
    port.devicePath = (fs::path(roots.dev) / name).string();
    if (!Exists(port.devicePath)) continue;  // not a device node here: --com could not use it
    if (list.sysfsReadable) {
      const fs::path classEntry = fs::path(roots.sysClassTty) / name;
      if (ParseName(name)->family == 0) {
        port.uartType = UartTypeOf(classEntry);
        if (port.uartType == PORT_UNKNOWN) continue;  // a ttyS slot with no UART behind it
        port.ioPort = ReadAttribute(classEntry / "port");
        port.irq = ReadAttribute(classEntry / "irq");
      }
      port.driver = DriverOf(classEntry);
    }
    const auto links = byId.find(name);
    if (links != byId.end()) port.byIdPaths = links->second;
    NoteAccess(port);
    list.ports.push_back(std::move(port));
  }
  std::sort(list.ports.begin(), list.ports.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
    const NameOrder left = *ParseName(a.name);
    const NameOrder right = *ParseName(b.name);
    return left.family != right.family ? left.family < right.family : left.number < right.number;
  });
  return list;
}

const char* UartTypeName(int uartType) {
  switch (uartType) {
    case PORT_8250: return "8250";
    case PORT_16450: return "16450";
    case PORT_16550: return "16550";
    case PORT_16550A: return "16550A";
    case PORT_CIRRUS: return "Cirrus";
    case PORT_16650: return "16650";
    case PORT_16650V2: return "16650V2";
    case PORT_16750: return "16750";
    case PORT_STARTECH: return "Startech";
    case PORT_16C950: return "16C950";
    case PORT_16654: return "16654";
    case PORT_16850: return "16850";
    case PORT_RSA: return "RSA";
    default: return nullptr;
  }
}

}  // namespace qbxflash
