#include "tools/catalogue_report.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <stdexcept>

#include "catalogue/patch_index.h"
#include "tools/command_error.h"
#include "tools/install_check.h"

namespace qm::tools {

using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceAbInfo;
using QuillmereMain::AceHotFix::AddSizes;

AceAbCfg LoadCatalogueAt(const std::filesystem::path& location, const std::string& catalogueName,
                         std::filesystem::path& catalogueFile) {
  for (const auto& candidate : {location / "streaming" / catalogueName, location / catalogueName}) {
    if (!std::filesystem::is_regular_file(candidate)) continue;
    auto catalogue = AceAbCfg::Load(candidate);
    if (!catalogue) throw CommandError(candidate.string() + " holds no catalogue");
    catalogueFile = candidate;
    return *catalogue;
  }
  throw CommandError("no catalogue " + catalogueName + " in " + location.string() +
                     " or its streaming/ folder");
}

bool IsPackageCatalogue(const std::filesystem::path& location,
                        const std::filesystem::path& catalogueFile) {
  return catalogueFile == location / "streaming" / catalogueFile.filename();
}

namespace {

// Has three outcomes that FormatReport tells apart: no index (indexPresent false), an index that
// fails to load (indexPresent true with indexError set) and a loaded index with its sums.
CatalogueReport::Patches PatchReport(const AceAbCfg& catalogue, const std::filesystem::path& file) {
  CatalogueReport::Patches patches;
  std::optional<QuillmereMain::AceHotFix::PatchIndex> index;
  try {
    index = QuillmereMain::AceHotFix::PatchIndex::Load(file);
  } catch (const std::exception& error) {
    // The error is kept in the report instead of passed on, so a bad patch index does not cost the
    // caller the rest of the report.
    patches.indexPresent = true;
    patches.indexError = error.what();
    return patches;
  }
  if (!index) return patches;
  patches.indexPresent = true;
  std::set<std::string> olds;
  auto add = [&](const AceAbInfo& entry) {
    // One file can have patches from several old files, and its whole size is added once for each.
    // A 900-byte file with patches of 50 and 70 bytes gives patches 2, patchBytes 120 and
    // wholeBytes 1800, a saving of 1680. Patches to files outside this catalogue are skipped.
    for (const auto& patch : index->patches) {
      if (patch.to != entry.md5) continue;
      ++patches.patches;
      olds.insert(patch.from);
      patches.patchBytes += patch.size;
      patches.wholeBytes += entry.size;
      if (!std::filesystem::is_regular_file(file.parent_path() / patch.file)) {
        patches.missingFiles.push_back(patch.file);
      }
    }
  };
  for (const auto& entry : catalogue.codes) add(entry);
  for (const auto& group : catalogue.groups) {
    for (const auto& entry : group.reses) add(entry);
  }
  // The set holds each starting file once, however many patches begin at it.
  patches.oldStems = static_cast<int>(olds.size());
  return patches;
}

}  // namespace

CatalogueReport MakeReport(const AceAbCfg& catalogue, const std::filesystem::path& catalogueFile,
                           const std::string& bundleExt, const std::string& patchIndexName,
                           bool checkDigests, int threads) {
  CatalogueReport report;
  report.catalogueFile = catalogueFile;
  report.hotVersion = catalogue.hotVersion;
  report.platform = catalogue.platform;
  const std::filesystem::path dir = catalogueFile.parent_path();
  auto count = [&](CatalogueReport::Group& group, const std::vector<AceAbInfo>& entries) {
    for (const auto& entry : entries) {
      ++group.bundles;
      group.bytes = AddSizes(group.bytes, entry.size);
      ++report.bundles;
      report.bytes = AddSizes(report.bytes, entry.size);
      if (entry.e == 1) {
        ++report.encryptedBundles;
        report.encryptedBytes = AddSizes(report.encryptedBytes, entry.size);
      }
    }
  };
  report.groups.push_back({.name = "codes"});
  count(report.groups.back(), catalogue.codes);
  for (const auto& group : catalogue.groups) {
    report.groups.push_back({.name = group.name});
    count(report.groups.back(), group.reses);
  }
  auto checks = QuillmereMain::AceHotFix::internal::CatalogueFileChecks(catalogue, dir, bundleExt);
  if (!checkDigests) {
    for (auto& check : checks) {
      check.expected.digest.clear();
      check.expected.sha256.clear();
    }
  }
  report.contentsChecked = checkDigests;
  // Each name's group and size, as the first entry of that name gives them.
  std::map<std::string, std::pair<std::size_t, std::int64_t>> group_of;
  for (const auto& entry : catalogue.codes) group_of.emplace(entry.name, std::pair{0, entry.size});
  for (std::size_t g = 0; g < catalogue.groups.size(); ++g) {
    for (const auto& entry : catalogue.groups[g].reses) {
      group_of.emplace(entry.name, std::pair{g + 1, entry.size});
    }
  }
  for (auto& damage :
       QuillmereMain::AceHotFix::internal::CheckBundleFiles(std::move(checks), threads)) {
    if (damage.kind == QuillmereMain::AceHotFix::internal::BundleDamage::Kind::Missing) {
      report.missing.push_back(damage.name);
      if (auto found = group_of.find(damage.name); found != group_of.end()) {
        auto& group = report.groups[found->second.first];
        group.missing.push_back(damage.name);
        group.missingBytes = AddSizes(group.missingBytes, found->second.second);
      }
    } else {
      report.damaged.push_back(std::move(damage));
    }
  }
  if (!patchIndexName.empty()) report.patches = PatchReport(catalogue, dir / patchIndexName);
  return report;
}

// Tests the larger unit first, in powers of 1024: 812 gives "812 B", 1536 gives "1.5 KiB" and
// 4194304 gives "4.0 MiB". MiB is the largest unit, so bigger sizes just get longer numbers. A
// negative value, such as a saving when patches outweigh the files, falls through to plain bytes.
std::string ByteSize(std::int64_t bytes) {
  if (bytes >= (1 << 20)) return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20));
  if (bytes >= (1 << 10)) return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / (1 << 10));
  return fmt::format("{} B", bytes);
}

namespace {
// Makes a DOT string: a bare quote in a name would end it early, and a backslash at the end would
// escape the closing quote. The name a"b becomes "a\"b".
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string FormatReport(const CatalogueReport& report) {
  std::string out = fmt::format("catalogue   {}\nhot-fix version {}, platform \"{}\"\n",
                                report.catalogueFile.string(), report.hotVersion, report.platform);
  out += fmt::format("{:<24} {:>8} {:>12}\n", "group", "bundles", "size");
  for (const auto& group : report.groups) {
    out += fmt::format("{:<24} {:>8} {:>12}\n", group.name, group.bundles, ByteSize(group.bytes));
  }
  double share = report.bytes > 0 ? 100.0 * static_cast<double>(report.encryptedBytes) /
                                        static_cast<double>(report.bytes)
                                  : 0.0;
  out += fmt::format("{} bundles, {}; encrypted: {} bundles, {} ({:.0f}% of the bytes)\n",
                     report.bundles, ByteSize(report.bytes), report.encryptedBundles,
                     ByteSize(report.encryptedBytes), share);
  if (report.missing.empty() && report.damaged.empty()) {
    out += report.contentsChecked
               ? "every bundle file is present with its catalogue size and digest\n"
               : "every bundle file is present with its catalogue size (contents not read; "
                 "--digests checks them)\n";
  }
  if (report.package) {
    // A package's missing files are no fault: a remote root serves them, and what it ships is
    // copied without the network.
    const auto transfers = PackageTransfers(report);
    out += fmt::format(
        "the package ships {} bundle files, {}, which a player copies out of it (no network)\n",
        transfers.package.files, ByteSize(transfers.package.bytes));
    if (transfers.whole.files > 0) {
      std::string groups;
      for (const auto& group : report.groups) {
        if (!group.missing.empty()) groups += (groups.empty() ? "" : ", ") + group.name;
      }
      out += fmt::format("{} bundle files, {}, come from a remote root (groups: {})\n",
                         transfers.whole.files, ByteSize(transfers.whole.bytes), groups);
    }
  }
  if (!report.missing.empty()) {
    out += fmt::format("{} bundle files missing here:\n", report.missing.size());
    for (const auto& group : report.groups) {
      if (group.missing.empty()) continue;
      if (group.missing.size() == static_cast<std::size_t>(group.bundles) && group.bundles > 1) {
        out += fmt::format(
            "  the group {}: none of its {} bundle files (a group the game "
            "downloads, or not fetched yet)\n",
            group.name, group.bundles);
        continue;
      }
      for (const auto& name : group.missing) out += "  " + name + "\n";
    }
  }
  if (!report.damaged.empty()) {
    out += fmt::format("{} bundle files damaged here{}:\n", report.damaged.size(),
                       report.contentsChecked ? "" : " (sizes checked; --digests reads contents)");
    for (const auto& damage : report.damaged) {
      out += fmt::format("  {} ({}): {}\n", damage.name, damage.file.filename().string(),
                         damage.Why());
    }
  }
  if (!report.patches) return out;
  const auto& patches = *report.patches;
  if (!patches.indexPresent) {
    out += "no patch index: changed bundles come whole\n";
  } else if (!patches.indexError.empty()) {
    out +=
        "the patch index does not decode (" + patches.indexError + "): players fetch whole files\n";
  } else {
    out += fmt::format("patches: {} from {} old files, {} in place of {} (saving {})\n",
                       patches.patches, patches.oldStems, ByteSize(patches.patchBytes),
                       ByteSize(patches.wholeBytes),
                       ByteSize(patches.wholeBytes - patches.patchBytes));
    for (const auto& name : patches.missingFiles)
      out += "  patch file missing here: " + name + "\n";
  }
  return out;
}

nlohmann::json ReportJson(const CatalogueReport& report) {
  nlohmann::json damaged = nlohmann::json::array();
  for (const auto& damage : report.damaged) damaged.push_back(DamageJson(damage));
  nlohmann::json groups = nlohmann::json::array();
  for (const auto& group : report.groups) {
    groups.push_back({{"name", group.name},
                      {"bundles", group.bundles},
                      {"bytes", group.bytes},
                      {"missingFiles", group.missing.size()},
                      {"missingBytes", group.missingBytes}});
  }
  nlohmann::json json = {{"catalogue", report.catalogueFile.string()},
                         {"hotVersion", report.hotVersion},
                         {"platform", report.platform},
                         {"package", report.package},
                         {"transfers", TransferCountJson(PackageTransfers(report))},
                         {"groups", groups},
                         {"bundles", report.bundles},
                         {"bytes", report.bytes},
                         {"encryptedBundles", report.encryptedBundles},
                         {"encryptedBytes", report.encryptedBytes},
                         {"missing", report.missing},
                         {"damaged", damaged},
                         {"contentsChecked", report.contentsChecked}};
  if (report.patches) {
    const auto& patches = *report.patches;
    json["patches"] = {{"index", patches.indexPresent},
                       {"indexError", patches.indexError},
                       {"patches", patches.patches},
                       {"oldFiles", patches.oldStems},
                       {"patchBytes", patches.patchBytes},
                       {"wholeBytes", patches.wholeBytes},
                       {"savedBytes", patches.wholeBytes - patches.patchBytes},
                       {"missingFiles", patches.missingFiles}};
  }
  return json;
}

QuillmereMain::AceHotFix::TransferCount PackageTransfers(const CatalogueReport& report) {
  QuillmereMain::AceHotFix::TransferCount count;
  if (!report.package) return count;
  std::int64_t missingBytes = 0;
  for (const auto& group : report.groups) missingBytes = AddSizes(missingBytes, group.missingBytes);
  auto missing = static_cast<int>(report.missing.size());
  count.package = {.files = report.bundles - missing,
                   .bytes = report.bytes - missingBytes,
                   .wholeBytes = report.bytes - missingBytes};
  count.whole = {.files = missing, .bytes = missingBytes, .wholeBytes = missingBytes};
  return count;
}

namespace {
nlohmann::json TallyJson(const QuillmereMain::AceHotFix::TransferTally& tally) {
  return {{"files", tally.files}, {"bytes", tally.bytes}, {"wholeBytes", tally.wholeBytes}};
}
}  // namespace

nlohmann::json TransferCountJson(const QuillmereMain::AceHotFix::TransferCount& count) {
  return {{"package", TallyJson(count.package)},
          {"patch", TallyJson(count.patch)},
          {"whole", TallyJson(count.whole)},
          {"network", TallyJson(count.Network())}};
}

// Writes the nodes cluster by cluster, then the edges, then a legend. Bundles are identified by
// their quoted names, so the nodes and edges must quote them the same way.
std::string DependencyGraphDot(const AceAbCfg& catalogue) {
  std::string out = "digraph bundles {\n  rankdir=LR;\n  node [shape=ellipse, fontsize=10];\n";
  auto nodes = [&](const std::vector<AceAbInfo>& entries, const char* shape) {
    for (const auto& entry : entries) {
      out += fmt::format("    {} [shape={}{}];\n", Quoted(entry.name), shape,
                         entry.e == 1 ? ", style=dashed" : "");
    }
  };
  // Graphviz frames a subgraph whose name starts with "cluster" and merges subgraphs of the same
  // name, so each group takes the next number.
  int cluster = 0;
  out += fmt::format("  subgraph cluster_{} {{\n    label=\"codes\";\n", cluster++);
  nodes(catalogue.codes, "box");
  out += "  }\n";
  for (const auto& group : catalogue.groups) {
    out += fmt::format("  subgraph cluster_{} {{\n    label={};\n", cluster++, Quoted(group.name));
    nodes(group.reses, "ellipse");
    out += "  }\n";
  }
  // Edges are written outside the clusters, after all nodes. Inside one, an edge would pull a
  // parent from another group into that cluster. A "level" with parent "fonts" gives "level" ->
  // "fonts"; a parent the catalogue does not list still appears, as a default node outside the
  // groups.
  auto edges = [&](const std::vector<AceAbInfo>& entries) {
    for (const auto& entry : entries) {
      for (const auto& parent : entry.parents) {
        out += fmt::format("  {} -> {};\n", Quoted(entry.name), Quoted(parent));
      }
    }
  };
  edges(catalogue.codes);
  for (const auto& group : catalogue.groups) edges(group.reses);
  // The legend: what the shapes, the dashes and the arrows mean.
  out +=
      "  subgraph cluster_legend {\n    label=\"legend\";\n    style=dotted;\n"
      "    \"legend: code bundle\" [label=\"code bundle\", shape=box];\n"
      "    \"legend: resource bundle\" [label=\"resource bundle\"];\n"
      "    \"legend: encrypted\" [label=\"encrypted\", style=dashed];\n"
      "    \"legend: bundle\" [label=\"bundle\"];\n"
      "    \"legend: bundle\" -> \"legend: resource bundle\" [label=\"depends on\"];\n  }\n";
  // The legend's node names start with "legend: " because DOT merges nodes of equal name, and a
  // bundle could be called "encrypted".
  return out + "}\n";
}

}  // namespace qm::tools
