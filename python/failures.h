#pragma once
// The module's exceptions: qbxflash.Error and its classes for the
// statuses a script tells apart, each carrying the command words' message.
#include <pybind11/pybind11.h>

#include <qbxflash/qbxflash.h>

namespace qbxpy {

// Adds Error, FirmwareFileError, PortError and UnitTimeout to the module.
void AddFailureClasses(pybind11::module_& module);

// What a status 2 stands for where it comes: the file (loading it) or the
// call's own settings.
enum class UsageMeans { File, Settings };

// The exception of the result's class: its message the result's reason,
// its attributes status and reason.
pybind11::object Failure(const qbxflash::Result& result, UsageMeans usage);
[[noreturn]] void Raise(const pybind11::object& failure);
// Raises the result's failure unless it is ok.
void RaiseUnlessOk(const qbxflash::Result& result, UsageMeans usage);
// As RaiseUnlessOk, but a unit's own failure (status 1: failed blocks,
// differences) is the result the script looks at, not an exception.
void RaiseUnlessDone(const qbxflash::Result& result);

}  // namespace qbxpy
