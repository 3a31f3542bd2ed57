#pragma once
// Where results go: a broker's address as the operator writes it,
// mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://... for TLS.
#include <string>
#include <string_view>

namespace qbxflash {

struct MqttUrl {
  bool tls = false;
  std::string user;  // empty: no login name
  std::string host;  // an IPv6 address without its brackets
  int port = 1883;
  std::string prefix = "qbxflash";  // the topics' first levels, without a '/' at either end
};

// False with why when text is not such an address. A password written in
// it is refused, and why does not repeat it: a command line shows in ps.
bool ParseMqttUrl(std::string_view text, MqttUrl* url, std::string* why);

// The address written back, port and prefix always shown, for messages and
// for the spool's record of where its events were going.
std::string MqttUrlText(const MqttUrl& url);

}  // namespace qbxflash
