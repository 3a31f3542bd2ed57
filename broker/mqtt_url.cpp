/*
 * Takes a broker's address apart into scheme, user, host, port and topic prefix, and writes such
 * an address back as text. ParseMqttUrl cuts the text at its separators and gives each piece to a
 * helper that checks it and fills in a local MqttUrl. The first piece refused sets why and ends
 * the parse, and the caller's url changes only when all pieces were accepted.
 */
#include "broker/mqtt_url.h"

#include <cctype>

namespace qbxflash {
namespace {

constexpr std::string_view kPlain = "mqtt://";
constexpr std::string_view kTls = "mqtts://";

// Only text is lowered, so start must be given in lower case. The cast is needed because tolower
// is undefined for negative values.
bool StartsWithNoCase(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != start[i]) return false;
  }
  return true;
}

bool IsHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

bool IsAddress6Character(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

bool ParsePort(std::string_view text, int* port) {
  // Five digits keep value at 99999 or less, so the sum cannot overflow before the range is
  // checked. Leading zeros pass within that length: "01883" is 1883.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

// HOST[:PORT], HOST an IPv6 address in brackets or a name.
bool ParseHostPort(std::string_view text, MqttUrl* url, std::string* why) {
  std::string_view rest;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    // For "[::1]:1883" the bracket closes at 4, the address is the 3 characters "::1" and rest is
    // ":1883". Without a closing bracket the address is left empty and refused below.
    std::string_view address = text.substr(1, close == std::string_view::npos ? 0 : close - 1);
    if (close == std::string_view::npos || address.empty()) {
      *why = "an IPv6 address is written in brackets, as [::1]";
      return false;
    }
    for (char c : address) {
      if (!IsAddress6Character(c)) {
        *why = "'" + std::string(address) + "' is not an IPv6 address";
        return false;
      }
    }
    url->host = std::string(address);
    rest = text.substr(close + 1);
  } else {
    // The first colon ends the name, so an IPv6 address without brackets fails: "::1" leaves an
    // empty host, and "fe80::1" leaves ":1" as its port.
    size_t colon = text.find(':');
    std::string_view host = text.substr(0, colon);
    for (char c : host) {
      if (!IsHostCharacter(c)) {
        *why = "the host name holds a character no host name has";
        return false;
      }
    }
    url->host = std::string(host);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (url->host.empty()) {
    *why = "the address names no host";
    return false;
  }
  // Without a port, url->port keeps the default that was set before this call.
  if (rest.empty()) return true;
  // A ':' with nothing after it is refused, as is other text straight after a closing bracket.
  if (rest[0] != ':' || !ParsePort(rest.substr(1), &url->port)) {
    *why = "the port is a number from 1 to 65535, after the host and a ':'";
    return false;
  }
  return true;
}

bool ParsePrefix(std::string_view text, MqttUrl* url, std::string* why) {
  if (text.empty()) return true;
  size_t start = 0;
  // The <= gives a '/' at the end one more round: for "a/" start becomes 2, the size, and the
  // empty level is found. For "a/b" start ends at 4, past the size 3.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end == start) {
      *why = "the topic prefix has an empty level (a '/' at an end or two together)";
      return false;
    }
    start = end + 1;
  }
  for (char c : text) {
    if (c == '+' || c == '#') {
      *why = "the topic prefix may not hold the wildcards '+' and '#'";
      return false;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      *why = "the topic prefix holds a control character";
      return false;
    }
  }
  url->prefix = std::string(text);
  return true;
}

// The messages never quote the text, since what follows a ':' may be a password.
bool ParseUser(std::string_view text, MqttUrl* url, std::string* why) {
  if (text.find(':') != std::string_view::npos) {
    *why =
        "a password does not belong in the address, where ps shows it to every user: give it in "
        "QBXFLASH_MQTT_PASSWORD or with --mqtt-password-file";
    return false;
  }
  if (text.empty()) {
    *why = "the address has an '@' but no user name before it";
    return false;
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) {
      *why = "the user name holds a space or a control character";
      return false;
    }
  }
  url->user = std::string(text);
  return true;
}

}  // namespace

bool ParseMqttUrl(std::string_view text, MqttUrl* url, std::string* why) {
  MqttUrl parsed;
  std::string_view rest;
  if (StartsWithNoCase(text, kPlain)) {
    rest = text.substr(kPlain.size());
  } else if (StartsWithNoCase(text, kTls)) {
    parsed.tls = true;
    // Set before ParseHostPort, which overwrites it only when the address names a port.
    parsed.port = 8883;
    rest = text.substr(kTls.size());
  } else {
    *why = "a broker's address starts with mqtt:// or mqtts://";
    return false;
  }
  // The first '/' is cut before the '@' is looked for, so an '@' in the prefix is not taken for
  // the end of a user name.
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view prefix = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  // The last '@' counts, as a host cannot hold one but a user name may: "me@site@host" gives the
  // user "me@site".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (!ParseUser(authority.substr(0, at), &parsed, why)) return false;
    authority = authority.substr(at + 1);
  }
  if (!ParseHostPort(authority, &parsed, why) || !ParsePrefix(prefix, &parsed, why)) return false;
  *url = parsed;
  return true;
}

std::string MqttUrlText(const MqttUrl& url) {
  std::string text = url.tls ? "mqtts://" : "mqtt://";
  if (!url.user.empty()) text += url.user + "@";
  // ParseHostPort lets a ':' into the host only from a bracketed address, so a colon tells that
  // the brackets must be put back.
  bool address6 = url.host.find(':') != std::string::npos;
  text += address6 ? "[" + url.host + "]" : url.host;
  text += ":" + std::to_string(url.port) + "/" + url.prefix;
  return text;
}

}  // namespace qbxflash
