/*
 * Registers the Python exception classes when the module loads and later turns a failed library
 * result into an instance of one of them. The status picks a class name, which is looked up on the
 * imported module, so the names returned here must match the registered ones and registration has
 * to come first.
 */
#include "failures.h"

#include <string>

namespace qbxpy {

namespace py = pybind11;

namespace {

py::object NewClass(py::module_& module, const char* name, py::handle base, const char* doc) {
  const std::string qualified = std::string("qbxflash.") + name;
  // The call returns a new reference, so it is stolen rather than counted again; null means
  // Python's error is already set.
  auto made = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base.ptr(), nullptr));
  if (!made) throw py::error_already_set();
  module.add_object(name, made);
  return made;
}

const char* ClassName(int status, UsageMeans usage) {
  switch (status) {
    // Only this status depends on the caller: a bad file gets its own class, a bad setting the
    // base one.
    case qbxflash::status::kUsage: return usage == UsageMeans::File ? "FirmwareFileError" : "Error";
    case qbxflash::status::kPort: return "PortError";
    case qbxflash::status::kNoAnswer: return "UnitTimeout";
    default: return "Error";
  }
}

}  // namespace

void AddFailureClasses(py::module_& module) {
  py::object error = NewClass(module, "Error", PyExc_Exception,
                              "A command that could not be done; str() is the command word's message, "
                              ".status its exit status and .reason the JSON result's reason.");
  NewClass(module, "FirmwareFileError", error,
           "The firmware file cannot be read or is not sound (status 2).");
  NewClass(module, "PortError", error, "The port cannot be opened or failed (status 3).");
  NewClass(module, "UnitTimeout", error, "The unit did not answer in time (status 4).");
}

py::object Failure(const qbxflash::Result& result, UsageMeans usage) {
  py::object error = py::module_::import("qbxflash").attr(ClassName(result.status, usage))(result.reason);
  error.attr("status") = result.status;
  error.attr("reason") = result.reason;
  return error;
}

void Raise(const py::object& failure) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(failure.ptr())), failure.ptr());
  throw py::error_already_set();
}

void RaiseUnlessOk(const qbxflash::Result& result, UsageMeans usage) {
  if (!result.ok) Raise(Failure(result, usage));
}

void RaiseUnlessDone(const qbxflash::Result& result) {
  // Tested before ok, since a kFailed result is not ok and would raise below.
  if (result.status == qbxflash::status::kFailed) return;
  RaiseUnlessOk(result, UsageMeans::Settings);
}

}  // namespace qbxpy
