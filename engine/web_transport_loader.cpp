// Finds and opens the web-transfer back end's module the first time a request needs it, so that
// starting a process that links the engine costs nothing for libcurl and the libraries it links.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "engine/dl_library.h"
#include "engine/log.h"
#include "engine/web_request_transport.h"
#include "engine/web_transport_module.h"

namespace engine {

namespace {

// Stands in for a back end that did not load: a transfer fails in Start, as a connection error
// whose text says why, and so do the later steps of its chain, so a game sees failed requests
// and no crash or hang.
class UnavailableTransport final : public WebTransport {
 public:
  explicit UnavailableTransport(std::string reason) : reason_(std::move(reason)) {}

  void Start(const std::shared_ptr<WebTransfer>& transfer) override {
    for (auto step = transfer; step;) {
      step->result = WebRequestResult::ConnectionError;
      step->error = reason_;
      auto next = FollowUpOf(*step);
      step->done.store(true, std::memory_order_release);
      step = std::move(next);
    }
  }
  // Every transfer has ended by the time it could be aborted.
  void Abort(const std::shared_ptr<WebTransfer>&) override {}

 private:
  const std::string reason_;
};

}  // namespace

const char* WebTransportModuleName() {
  return QM_WEB_TRANSPORT_MODULE;
}

std::shared_ptr<WebTransport> LoadWebTransport(const std::filesystem::path& directory,
                                               std::string* whyNot) {
  std::string reason;
  const auto file = directory / WebTransportModuleName();
  try {
    auto entry =
        reinterpret_cast<WebTransportEntry>(LoadedLibrary::EntryOf(file, kWebTransportEntryName));
    // The module stays loaded for the rest of the process, and its transport with it.
    if (WebTransport* transport = entry()) {
      return std::shared_ptr<WebTransport>(transport, [](WebTransport*) {});
    }
    reason = file.string() + " made no transport";
  } catch (const LibraryLoadError& error) {
    reason = error.what();
  }
  reason = "web requests: the transfer back end did not load: " + reason;
  if (whyNot != nullptr) *whyNot = reason;
  return std::make_shared<UnavailableTransport>(std::move(reason));
}

std::shared_ptr<WebTransport> DefaultWebTransportRef() {
  // Never deleted: requests held in class-wide state may still abort during exit.
  static const auto* transport = [] {
    std::string whyNot;
    auto loaded = LoadWebTransport(EngineModuleDirectory(), &whyNot);
    if (!whyNot.empty()) Log::Error(whyNot);
    return new std::shared_ptr<WebTransport>(std::move(loaded));
  }();
  return *transport;
}

WebTransport& DefaultWebTransport() {
  return *DefaultWebTransportRef();
}

}  // namespace engine
