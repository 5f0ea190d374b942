// LaneTransport: the web-request back end's own logic over any network library. A few transfer
// threads (lanes) each own a NetworkDriver (engine/network_driver.h): a lane adds and aborts the
// transfers handed to it by the main thread, moves their bytes to memory or through a
// SafeFileWriter to their temporary files (hashing them on the way), checks finished files against
// what the caller expects, commits the good ones and publishes each outcome through the transfer's
// `done` flag, which the main thread reads in its frame pump. Transfers are dealt to the lanes in
// turn, so that parallel transfers also receive and write in parallel. A local file copied to a
// destination (the package copy) skips the network and is copied a piece per loop turn, between
// the lane's network work.
//
// A chain that can take a step back (a relapse) does not wait for its files' syncs: once a file
// has arrived and been checked, it joins the lane's next landing batch and the lane starts the
// chain's next step. A batch takes the files that arrived in one turn of the lane: it starts the
// write-out of all, syncs them on the landing threads at once (parallel syncs share the file
// system's journal commits), renames them in order and syncs their directory once. The lane
// publishes the chain's results in order, each once its file is durable; a landing that fails
// brings the chain back to a repeat of that file. Such a chain also goes ahead of its running
// network step, up to the host's requests in flight (counted over all lanes), and multiplexes them
// where the server offers it, so that a small file costs no round trip of its own; a step that
// fails takes back the steps started after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/network_driver.h"
#include "engine/web_request_transport.h"

namespace engine {

class LaneTransport final : public WebTransport {
 public:
  // Starts `lanes` lanes (at least one), each over a driver that `makeDriver` makes.
  LaneTransport(std::size_t lanes, const NetworkDriverFactory& makeDriver);
  // Only after Stop: a lane's thread must have ended before it goes.
  ~LaneTransport() override;

  void Start(const std::shared_ptr<WebTransfer>& transfer) override;
  void Abort(const std::shared_ptr<WebTransfer>& transfer) override;
  void Release(std::shared_ptr<WebTransfer> transfer) override;
  // Ends the lanes' threads and fails what is still running; at process exit.
  void Stop();

 private:
  class HostLoads;
  class Lane;
  std::unique_ptr<HostLoads> hosts_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<std::size_t> next_lane_{0};
};

}  // namespace engine
