// quillmere resign ROOT [--expires DURATION] [--settings FILE]: signs the envelope of a remote
// root again, naming the catalogue and patch index already there, so that a root's expiry is
// renewed without rebuilding anything.
#include <CLI/CLI.hpp>

#include <charconv>
#include <iostream>
#include <stdexcept>

#include "catalogue/catalogue_signature.h"
#include "pack/build_settings.h"
#include "pack/envelope_signing.h"
#include "tools/commands.h"

namespace qm::tools {

namespace {

struct ResignArgs {
  std::string root;
  std::string expires;
  std::string settings;
};

// Seconds in a duration such as "90s", "30m", "12h" or "14d"; throws std::invalid_argument.
std::int64_t DurationSeconds(const std::string& text) {
  std::int64_t count = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  std::string unit(end, text.data() + text.size());
  const std::int64_t scale = unit == "s"   ? 1
                             : unit == "m" ? 60
                             : unit == "h" ? 3600
                             : unit == "d" ? 86400
                                           : 0;
  if (error != std::errc() || count <= 0 || scale == 0 || count > (std::int64_t{1} << 40)) {
    throw std::invalid_argument(
        "--expires takes a positive count with s, m, h or d (\"14d\"), not \"" + text + "\"");
  }
  return count * scale;
}

void Resign(const ResignArgs& args) {
  auto settings = args.settings.empty() ? pack::BuildSettings::Default()
                                        : pack::BuildSettings::Load(args.settings);
  std::optional<std::int64_t> expires;
  if (!args.expires.empty()) {
    expires = QuillmereMain::AceHotFix::EnvelopeClockNow() + DurationSeconds(args.expires);
  }
  auto envelope = pack::WriteEnvelope(settings, args.root, expires);
  std::cout << "signed the envelope of " << args.root << ": hot-fix version " << envelope.hotVersion
            << ", key " << envelope.keyId << ", "
            << (envelope.expires
                    ? "expires at " + std::to_string(*envelope.expires) + " (seconds since 1970)"
                    : std::string("never expires"))
            << "\n";
}

const Registration resign_verb{[](CLI::App& app) {
  auto args = std::make_shared<ResignArgs>();
  CLI::App* command = app.add_subcommand(
      "resign", "Sign a remote root's envelope again (a new expiry) without rebuilding it");
  command->add_option("ROOT", args->root, "The remote root folder")->required();
  command->add_option("--expires", args->expires,
                      "How long the envelope stays valid: 90s, 30m, 12h, 14d (default: never)");
  command->add_option("--settings", args->settings,
                      "The build settings file whose catalogue key signs (default: the build's)");
  command->callback([args] { Resign(*args); });
}};

}  // namespace

}  // namespace qm::tools
