/*
 * Fetches the login's password from a file or the environment, and turns free names into single
 * topic levels. A named file decides alone: when it cannot be used, the call fails and does not
 * fall back to the environment. The caller's password is replaced only after the file has passed
 * every check.
 */
#include "broker/mqtt_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qbxflash {
namespace {

constexpr size_t kLongestPassword = 65535;  // what an MQTT login can carry

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *why = "cannot open the password file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  // The checks look at the open descriptor and not the path, so they hold for the very file that
  // is read, even if the path is replaced meanwhile.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    *why = "the password file " + path + " is not a regular file";
    return false;
  }
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    close(fd);
    *why = "the password file " + path + " may be read or changed by others than its owner: chmod 600 it";
    return false;
  }
  std::string text;
  char buffer[4096];
  // Stops at the first line's end or once the text is too long, so a huge file is never read
  // whole. After exactly 65535 bytes without a newline it reads on, to tell a password that just
  // fits from one too long.
  while (text.size() <= kLongestPassword && text.find('\n') == std::string::npos) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close may change errno, so it is saved first.
      int error = errno;
      close(fd);
      *why = "cannot read the password file " + path + ": " + std::strerror(error);
      return false;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  // Without a newline the whole text is the line. One '\r' goes too, so "secret\r\n" gives
  // "secret"; other spaces belong to the password.
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty() || text.size() > kLongestPassword) {
    *why = text.empty() ? "the password file " + path + " holds no password on its first line"
                        : "the password in " + path + " is longer than an MQTT login can carry";
    return false;
  }
  *password = text;
  return true;
}

}  // namespace

bool ReadMqttPassword(const std::string& passwordFile, std::string* password, bool* has, std::string* why) {
  if (!passwordFile.empty()) {
    *has = ReadPasswordFile(passwordFile, password, why);
    return *has;
  }
  const char* given = std::getenv("QBXFLASH_MQTT_PASSWORD");
  *has = given != nullptr && *given != '\0';
  *password = *has ? given : "";
  return true;
}

std::string TopicLevel(std::string_view name) {
  if (name.empty()) return "_";
  std::string level(name);
  for (char& c : level) {
    // The cast keeps UTF-8 bytes from 0x80 up out of the control range where char is signed.
    // Different names can end as the same level: "a/b" and "a+b" both give "a_b".
    if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return level;
}

}  // namespace qbxflash
