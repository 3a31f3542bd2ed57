#include "unit_calls.h"

#include <functional>
#include <utility>
#include <vector>

#include "failures.h"
#include "interruptible_call.h"

namespace qbxpy {

namespace py = pybind11;

namespace {

// The unit for one call, or RuntimeError while another thread's call has it.
std::unique_lock<std::mutex> TakeUnit(PyUnit& unit) {
  std::unique_lock<std::mutex> taken(unit.busy, std::try_to_lock);
  if (!taken.owns_lock()) throw std::runtime_error("the unit is busy with another thread's call");
  return taken;
}

// The event as the command words' JSON line has it: its keys, in their
// order, by way of the line itself.
py::object EventDict(const py::object& loads, const qbxflash::Event& event) { return loads(event.json); }

using Command = std::function<qbxflash::Result(qbxflash::CommandOptions&)>;

qbxflash::Result RunCommand(PyUnit& unit, qbxflash::CommandOptions options, const py::object& onEvent,
                            const Command& command) {
  std::unique_lock<std::mutex> taken = TakeUnit(unit);
  qbxflash::Stop stop;
  options.stop = &stop;
  py::object loads = py::module_::import("json").attr("loads");
  const bool told = !onEvent.is_none();
  using Mailbox = CallMailbox<qbxflash::Event>;
  std::function<qbxflash::Result(Mailbox&)> work = [&](Mailbox& mailbox) {
    // Only what the command words' JSON lines tell: the progress events
    // are their display's.
    if (told) {
      options.observer = [&mailbox](const qbxflash::Event& event) {
        if (!event.json.empty()) mailbox.Tell(event);
      };
    }
    return command(options);
  };
  std::function<void()> requestStop = [&stop] { stop.Request(); };
  std::function<void(const qbxflash::Event&)> deliver = [&](const qbxflash::Event& event) {
    onEvent(EventDict(loads, event));
  };
  try {
    return CallInterruptibly(work, requestStop, deliver);
  } catch (...) {
    // Ctrl-C or on_event's exception left the unit in the middle of the
    // command: the port is released now, not when Python collects the unit.
    py::gil_scoped_release unlocked;
    qbxflash::Close(unit.unit);
    throw;
  }
}

}  // namespace

std::shared_ptr<PyUnit> OpenUnit(const std::string& port, long baud, double timeoutSeconds) {
  auto unit = std::make_shared<PyUnit>();
  qbxflash::PortSettings settings;
  settings.baud = baud;
  settings.timeoutSeconds = timeoutSeconds;
  qbxflash::Result opened;
  {
    py::gil_scoped_release unlocked;
    opened = qbxflash::Open(unit->unit, port, settings);
  }
  RaiseUnlessOk(opened, UsageMeans::Settings);
  return unit;
}

void CloseUnit(PyUnit& unit) {
  std::unique_lock<std::mutex> taken = TakeUnit(unit);
  qbxflash::Result closed;
  {
    py::gil_scoped_release unlocked;
    closed = qbxflash::Close(unit.unit);
  }
  RaiseUnlessOk(closed, UsageMeans::Settings);
}

qbxflash::Result WriteUnit(PyUnit& unit, const qbxflash::Image& image, const WriteSettings& settings,
                           const py::object& onEvent) {
  qbxflash::CommandOptions options;
  options.retries = settings.retries;
  options.skipSame = settings.skipSame;
  qbxflash::Result written = RunCommand(unit, options, onEvent, [&](qbxflash::CommandOptions& given) {
    return qbxflash::Write(unit.unit, image, given);
  });
  RaiseUnlessDone(written);
  return written;
}

qbxflash::Result VerifyUnit(PyUnit& unit, const qbxflash::Image& image, const py::object& onEvent) {
  qbxflash::Result checked = RunCommand(unit, {}, onEvent, [&](qbxflash::CommandOptions& given) {
    return qbxflash::Verify(unit.unit, image, given);
  });
  RaiseUnlessDone(checked);
  return checked;
}

py::bytes ReadUnit(PyUnit& unit, uint32_t address, uint64_t length, const py::object& onEvent) {
  std::vector<uint8_t> bytes;
  qbxflash::Result read = RunCommand(unit, {}, onEvent, [&](qbxflash::CommandOptions& given) {
    return qbxflash::Read(unit.unit, address, length, &bytes, given);
  });
  RaiseUnlessOk(read, UsageMeans::Settings);
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace qbxpy
