// quillmere publish ROOT DEST [--settings FILE] [--parallel N] [--prune KEEP] [--dry-run] [--json]
#include <CLI/CLI.hpp>

#include <iostream>

#include "engine/object_store.h"
#include "engine/object_store_s3.h"
#include "pack/build_settings.h"
#include "tools/aws_config.h"
#include "tools/commands.h"
#include "tools/console.h"
#include "tools/publish.h"

namespace qm::tools {

namespace {

struct PublishArgs {
  std::string root;
  std::string destination;
  std::string settings_file;
  int parallel = 8;
  int prune = 0;
  bool dry_run = false;
  bool json = false;
  Verbosity verbosity;
};

const char* KindName(PublishAction::Kind kind) {
  switch (kind) {
    case PublishAction::Kind::Upload:
      return "upload";
    case PublishAction::Kind::Skip:
      return "skip";
    case PublishAction::Kind::Remove:
      return "remove";
  }
  return "";
}

const char* StageName(PublishStage stage) {
  switch (stage) {
    case PublishStage::Content:
      return "content";
    case PublishStage::Records:
      return "records";
    case PublishStage::FixedNames:
      return "fixed names";
    case PublishStage::Catalogue:
      return "catalogue";
    case PublishStage::Signature:
      return "signature";
  }
  return "";
}

std::string Bytes(std::uint64_t bytes) {
  if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10)) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

void RunPublish(const PublishArgs& args) {
  Console console(args.verbosity);
  auto settings = args.settings_file.empty() ? pack::BuildSettings::Default()
                                             : pack::BuildSettings::Load(args.settings_file);
  std::unique_ptr<engine::ObjectStore> store =
      IsS3Destination(args.destination)
          ? engine::MakeS3Store(ResolveS3Location(args.destination, ProcessEnvironment()))
          : engine::MakeFolderStore(args.destination);
  PublishOptions options{
      .names = RemoteRootNames::From(settings), .parallel = args.parallel, .dryRun = args.dry_run};
  if (args.prune > 0) options.pruneKeep = args.prune;
  if (!args.json) {
    options.progress = [&console](const PublishProgress& progress) {
      console.Status("uploaded " + std::to_string(progress.filesDone) + " of " +
                     std::to_string(progress.filesTotal) + " files, " + Bytes(progress.bytesDone) +
                     " of " + Bytes(progress.bytesTotal));
    };
  }
  PublishReport report = Publish(args.root, *store, options);
  console.EndStatus();
  if (args.json) {
    nlohmann::json actions = nlohmann::json::array();
    for (const auto& action : report.actions) {
      actions.push_back({{"action", KindName(action.kind)},
                         {"key", action.key},
                         {"stage", StageName(action.stage)},
                         {"size", action.size},
                         {"cacheControl", action.cacheControl}});
    }
    PrintJson({{"destination", store->Describe()},
               {"dryRun", args.dry_run},
               {"hotVersion", report.version},
               {"catalogueSha256", report.catalogueSha256},
               {"uploadedBytes", report.uploadedBytes},
               {"actions", actions}});
    return;
  }
  int uploads = 0;
  int skips = 0;
  int removals = 0;
  std::uint64_t upload_bytes = 0;
  for (const auto& action : report.actions) {
    if (action.kind == PublishAction::Kind::Upload) {
      ++uploads;
      upload_bytes += action.size;
    }
    skips += action.kind == PublishAction::Kind::Skip ? 1 : 0;
    removals += action.kind == PublishAction::Kind::Remove ? 1 : 0;
    std::string line = std::string(KindName(action.kind)) + " " + action.key;
    if (args.dry_run) {
      console.Say(line);
    } else {
      console.Detail(line);
    }
  }
  std::string verb = args.dry_run ? "would upload " : "uploaded ";
  console.Say(verb + std::to_string(uploads) + " files (" + Bytes(upload_bytes) + "), skipped " +
              std::to_string(skips) + " already there" +
              (options.pruneKeep ? ", " + std::string(args.dry_run ? "would remove " : "removed ") +
                                       std::to_string(removals)
                                 : "") +
              (args.dry_run ? "; " : "; version ") +
              (args.dry_run ? "nothing changed at " + store->Describe()
                            : std::to_string(report.version) + " is live at " + store->Describe()));
}

const Registration publish{[](CLI::App& app) {
  auto args = std::make_shared<PublishArgs>();
  CLI::App* command = app.add_subcommand(
      "publish", "Upload a remote root to a folder or an S3 bucket in an order clients can follow");
  command->add_option("ROOT", args->root, "The remote root folder that pack wrote")->required();
  command
      ->add_option("DEST", args->destination,
                   "A folder, or s3://BUCKET/PREFIX (keys, region and endpoint from the AWS "
                   "environment variables or profile files)")
      ->required();
  command->add_option("--settings", args->settings_file,
                      "Build settings file (default: the build's)");
  command->add_option("--parallel", args->parallel, "Uploads at once")
      ->check(CLI::Range(1, 64).description(""));
  command
      ->add_option("--prune", args->prune,
                   "Then remove files that neither the live version nor the last KEEP published "
                   "versions name")
      ->check(CLI::Range(1, 1000000).description(""));
  command->add_flag("--dry-run", args->dry_run, "List what would be done; change nothing");
  AddJsonFlag(*command, args->json);
  AddVerbosityOptions(*command, args->verbosity);
  command->callback([args] { RunPublish(*args); });
}};

}  // namespace

}  // namespace qm::tools
