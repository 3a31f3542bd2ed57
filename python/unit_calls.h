#pragma once
// A unit as the Python module holds it, and the calls on it: each command
// runs on a thread of its own (interruptible_call.h) with a stop of its
// own, so that Ctrl-C ends it and frees the caller at once.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <qbxflash/qbxflash.h>

namespace qbxpy {

struct PyUnit {
  qbxflash::Unit unit;
  // The library's unit is driven by one thread at a time; a second Python
  // thread is told so instead of waiting unheard.
  std::mutex busy;
};

struct WriteSettings {
  int retries = 2;
  bool skipSame = false;
};

std::shared_ptr<PyUnit> OpenUnit(const std::string& port, long baud, double timeoutSeconds);
void CloseUnit(PyUnit& unit);
qbxflash::Result WriteUnit(PyUnit& unit, const qbxflash::Image& image, const WriteSettings& settings,
                           const pybind11::object& onEvent);
qbxflash::Result VerifyUnit(PyUnit& unit, const qbxflash::Image& image, const pybind11::object& onEvent);
pybind11::bytes ReadUnit(PyUnit& unit, uint32_t address, uint64_t length, const pybind11::object& onEvent);

}  // namespace qbxpy
