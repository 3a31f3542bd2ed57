#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

#include "platform/signal_safe_state.h"

namespace qbxflash {

long RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kMostDescriptors);
  if (limit.rlim_cur >= wanted) return static_cast<long>(limit.rlim_cur);
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = wanted;
  return static_cast<long>(setrlimit(RLIMIT_NOFILE, &limit) == 0 ? wanted : before);
}

}  // namespace qbxflash
