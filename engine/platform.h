// The player's settings: which platform it plays, where its package and data live, the Java VM
// on Android, and the back ends that move web transfers, write files and keep stored settings. They
// are settings rather than queries so that tests can run every platform branch on the desktop and
// hand in back ends that inject faults.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace engine {

class Clock;
class FileBackend;
class PrefsStore;
class ReceiveRateLimit;
class WebTransport;

enum class RuntimePlatform { LinuxPlayer, Android, IPhonePlayer };

const char* ToString(RuntimePlatform platform);

struct PlayerSettings {
  RuntimePlatform platform = RuntimePlatform::LinuxPlayer;
  // The package: resources/ holds the built-in resources, streaming/ the streaming assets.
  std::filesystem::path packagePath;
  // Where the game may write; the hot-fix directories and stored settings live here.
  std::filesystem::path persistentDataPath;
  // Defaults to packagePath/streaming when empty.
  std::filesystem::path streamingAssetsPath;
  // The Java VM (a JavaVM*) for the Android bridge; nullptr means no Java layer.
  void* javaVm = nullptr;
  // Engine time; a SteadyClock when empty.
  std::shared_ptr<Clock> clock;
  // A network transfer that receives nothing for this long (or cannot connect within it) fails
  // as a connection error, so no request waits for ever; zero turns the bound off. Longer than
  // the group download job's own 20 s stall watch, which thus still fires first.
  std::chrono::seconds transferIdleTimeout{30};
  // A network transfer whose average speed stays below minTransferSpeed bytes per second for
  // minTransferSpeedWindow fails as a connection error, so a trickling server cannot hold an
  // update for hours and the caller moves on to another server; a zero window turns it off.
  std::uint64_t minTransferSpeed = 1024;
  std::chrono::seconds minTransferSpeedWindow{30};
  // The largest catalogue or patch index the hot-fix layer fetches when nothing signed gives its
  // size: a body past it is cut off there.
  std::uint64_t maxCatalogueBytes = 64u << 20;
  // The back end of web transfers; libcurl's (DefaultWebTransport), started with the first
  // request, when empty.
  std::shared_ptr<WebTransport> transport;
  // The back end of file writes (downloads, package copies, hot-fix directories); the POSIX one
  // (DefaultFileBackend) when empty.
  std::shared_ptr<FileBackend> files;
  // The stored settings (PlayerPrefs); the SQLite store in persistentDataPath/prefs.sqlite,
  // opened at the first use, when empty.
  std::shared_ptr<PrefsStore> prefs;
  // Requests in flight to one host, counted over the whole transport: on a host that answered
  // over HTTP/2 (its streams share one connection per transfer thread), and on any other host or
  // one not heard from yet (each a connection of its own). A download chain that is allowed to go
  // ahead starts its next files while earlier ones still arrive, up to these bounds, so that small
  // files do not wait a round trip each. The defaults come from bench/net_bench.sh: at an 80 ms
  // round trip, 8 connections left small files twice as slow as 16.
  std::size_t transferStreamsPerHost = 32;
  std::size_t transferConnectionsPerHost = 16;
  // A PEM file of the certificate authorities that https servers are checked against instead of
  // the system's; empty for the system's. The checks of certificate and host name stay on.
  std::filesystem::path transferCertificateAuthorities;
  // The receive bandwidth shared by every network transfer of this player; the player makes an
  // unbounded one when empty. The object may be changed while transfers run
  // (engine/receive_rate_limit.h).
  std::shared_ptr<ReceiveRateLimit> receiveRateLimit;
};

}  // namespace engine
