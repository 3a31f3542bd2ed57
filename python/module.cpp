// The Python module qbxflash: the library's images, units and results as
// a test station's script uses them (qbxflash.pyi says it for Python).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include <qbxflash/qbxflash.h>

#include "failures.h"
#include "unit_calls.h"

namespace py = pybind11;

namespace {

// Returns only images that loaded: a failed load leaves as an exception, so a script never holds a
// half-read image.
qbxflash::Image LoadImage(const std::string& path) {
  qbxflash::Image image;
  {
    // Other Python threads run while the file is read. The scope closes before the failure is
    // built, because creating Python objects needs the GIL.
    py::gil_scoped_release unlocked;
    image = qbxflash::LoadImage(path);
  }
  if (!image.loaded.ok) {
    py::object failure = qbxpy::Failure(image.loaded, qbxpy::UsageMeans::File);
    // Failure sees only the result, so the image's findings are attached here, before the raise;
    // otherwise they would be lost with the image.
    failure.attr("findings") = image.findings;
    qbxpy::Raise(failure);
  }
  return image;
}

void AddResult(py::module_& module) {
  // Without a constructor and with read-only fields, a script can get a Result only from a call
  // and cannot alter it.
  py::class_<qbxflash::Result>(module, "Result",
                               "How a write, verify or read ended: the fields of the result event.")
      .def_readonly("ok", &qbxflash::Result::ok)
      .def_readonly("status", &qbxflash::Result::status)
      .def_readonly("blocks", &qbxflash::Result::blocks)
      .def_readonly("programmed", &qbxflash::Result::programmed)
      .def_readonly("skipped", &qbxflash::Result::skipped)
      .def_readonly("retries", &qbxflash::Result::retries)
      .def_readonly("failed", &qbxflash::Result::failed)
      .def_readonly("different", &qbxflash::Result::different)
      .def_readonly("seconds", &qbxflash::Result::seconds)
      .def_readonly("reason", &qbxflash::Result::reason)
      .def("__repr__", [](const qbxflash::Result& result) {
        // Shows, for example, <qbxflash.Result ok=True status=0 blocks=12>.
        return "<qbxflash.Result ok=" + std::string(result.ok ? "True" : "False") +
               " status=" + std::to_string(result.status) + " blocks=" + std::to_string(result.blocks) + ">";
      });
}

void AddImage(py::module_& module) {
  py::class_<qbxflash::Image>(module, "Image",
                              "A firmware file's blocks, loaded once, for any number of units.")
      .def_readonly("path", &qbxflash::Image::path)
      .def_readonly("format", &qbxflash::Image::format)
      .def_readonly("sha256", &qbxflash::Image::sha256)
      .def_readonly("blocks", &qbxflash::Image::blocks);
  // The only way for a script to get an Image, as the class has no constructor of its own.
  module.def("load_image", &LoadImage, py::arg("path"),
             "Loads any firmware file the command words take; FirmwareFileError when it cannot be "
             "read or is not sound.");
}

void AddUnit(py::module_& module) {
  using qbxpy::PyUnit;
  // The holder is a shared_ptr because OpenUnit returns one and __enter__ hands the same one back:
  // the name bound by the with statement and the original object are one unit. __exit__ returns
  // None, so an exception raised inside the block goes on after the port is closed.
  py::class_<PyUnit, std::shared_ptr<PyUnit>>(module, "Unit",
                                              "A unit on an open port, released by close() or the end of "
                                              "the with block.")
      .def_property_readonly("port", [](const PyUnit& unit) { return unit.unit.Port(); })
      .def(
          "write",
          [](PyUnit& unit, const qbxflash::Image& image, int retries, bool skipSame,
             const py::object& onEvent) {
            // The braces fill WriteSettings by position, so their order must follow the struct's
            // fields.
            return qbxpy::WriteUnit(unit, image, {retries, skipSame}, onEvent);
          },
          py::arg("image"), py::arg("retries") = 2, py::arg("skip_same") = false,
          py::arg("on_event") = py::none())
      .def("verify", &qbxpy::VerifyUnit, py::arg("image"), py::arg("on_event") = py::none())
      .def("read", &qbxpy::ReadUnit, py::arg("address"), py::arg("length"), py::arg("on_event") = py::none())
      .def("close", &qbxpy::CloseUnit)
      .def("__enter__", [](const std::shared_ptr<PyUnit>& unit) { return unit; })
      .def("__exit__", [](PyUnit& unit, const py::args&) { qbxpy::CloseUnit(unit); });
  module.def("open", &qbxpy::OpenUnit, py::arg("port"), py::arg("baud") = 19200, py::arg("timeout") = 2.0,
             "Opens a unit's port (COM1 to COM4 or a device path); PortError when it cannot.");
}

}  // namespace

// The name here must be the one Failure imports to find its classes. Result and Image are
// registered before Unit, so that the signatures pybind11 writes into Unit's docstrings show their
// Python names.
PYBIND11_MODULE(qbxflash, module) {
  module.doc() = "Programs QBX-305 units' FLASH over RS-232 from firmware files, as the command words do.";
  module.attr("__version__") = qbxflash::LibraryVersion();
  qbxpy::AddFailureClasses(module);
  AddResult(module);
  AddImage(module);
  AddUnit(module);
}
