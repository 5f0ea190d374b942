// The page `quillmere report` writes: one self-contained HTML file (inline style and script, a
// content policy that forbids every fetch, so opening it needs no network) showing a catalogue's
// figures: total and encrypted share, groups and bundles as bars scaled by size, each bundle's
// assets with their sizes, the dependency graph (inline SVG when Graphviz rendered it, else the
// edges as a list) with a legend, and, against an older version, the difference, the download of
// the update (patches at their size, package copies apart) and the assets it adds, removes and
// changes per bundle. Every long table sorts by a click on its header and filters by a box, both
// kept in the address's fragment. Figures a test or a tool looks for carry element ids:
// total-bytes, bundle-count, encrypted-share, download-bytes, download-files, patch-files,
// patch-bytes, package-files, package-bytes, assets-added, assets-removed, assets-changed.
#pragma once

#include <string>
#include <vector>

#include "tools/asset_diff.h"
#include "tools/bundle_assets.h"
#include "tools/catalogue_diff.h"
#include "tools/catalogue_report.h"

namespace qm::tools {

struct ReportPageInput {
  CatalogueReport report;
  const QuillmereMain::AceHotFix::AceAbCfg* catalogue = nullptr;
  std::vector<BundleAssets> assets;
  std::string graphSvg;                  // empty: the graph is shown as a list of edges
  const CatalogueDiff* diff = nullptr;   // the update from an older version, if asked
  const AssetDiff* assetDiff = nullptr;  // its changes inside the bundles
  std::string olderLocation;
};

std::string ReportPage(const ReportPageInput& input);

// Text made safe inside HTML elements and attribute values.
std::string HtmlEscaped(const std::string& text);

}  // namespace qm::tools
