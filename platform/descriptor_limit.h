#pragma once
// The one bound on how many ports, waits and files the process holds at
// once: its descriptor limit. A station of hundreds of slots needs several
// descriptors a slot (the port, its waits' registrations, its stop), more
// than the usual soft limit of 1024, so the soft limit is raised at start
// to the hard one where that is allowed, up to the most the fatal signal's
// table of ports covers (kMostDescriptors).
namespace qbxflash {

// Raises the soft limit as far as allowed; returns the limit then in
// force (what it was when it cannot be raised).
long RaiseDescriptorLimit();

}  // namespace qbxflash
