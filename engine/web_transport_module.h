// The entry point of a web-transfer back-end module: a shared library that the engine opens the
// first time a web request starts, so that a process that never makes one never loads the
// back end's libraries (libcurl and the dozens it links). The module links this engine library
// and finds its symbols in the one the process has loaded.
#pragma once

namespace engine {

class WebTransport;

// Answers the module's transport, made on the first call and never deleted.
using WebTransportEntry = WebTransport* (*)();

// The name the module exports its WebTransportEntry under, with C linkage.
inline constexpr const char* kWebTransportEntryName = "quillmere_web_transport";

}  // namespace engine
