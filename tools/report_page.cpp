#include "tools/report_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

namespace qm::tools {

using QuillmereMain::AceHotFix::AceAbInfo;

namespace {

constexpr const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#222;max-width:1100px}
h1{font-size:22px}h2{font-size:17px;margin-top:28px;border-bottom:1px solid #ddd}
.figures{display:flex;gap:24px;flex-wrap:wrap}.figure{background:#f4f6f8;padding:10px 16px;border-radius:6px}
.figure b{display:block;font-size:20px}
table{border-collapse:collapse;width:100%}td,th{padding:3px 8px;text-align:left;border-bottom:1px solid #eee}
th{cursor:pointer;background:#fafafa}td.n{text-align:right;font-variant-numeric:tabular-nums}
.bar{height:12px;background:#4a7bd0;border-radius:2px}.bar.enc{background:#c0793a}
.legend{color:#555}
.added{color:#2a7d2a}.removed{color:#a33}.changed{color:#8a6d00}
svg{max-width:100%;height:auto}
.tools{margin:6px 0}.tools input{padding:3px 6px;min-width:240px}
th[data-order=asc]::after{content:" \25B2"}th[data-order=desc]::after{content:" \25BC"}
)";

// Sorting and filtering that stay quick for thousands of rows: a click on a header sorts its
// table (numbers by their data-v value), a filter box hides the rows that do not contain its
// text, and both are kept in the address's fragment (#bundles.sort=3.desc&bundles.filter=ui), so
// that a view can be shared and opens as it was left. Marks the page ready at the end.
constexpr const char* kScript = R"(
(function() {
  var texts = new Map();
  function textOf(row) {
    var text = texts.get(row);
    if (text === undefined) { text = row.textContent.toLowerCase(); texts.set(row, text); }
    return text;
  }
  var state = {};
  location.hash.replace(/^#/, '').split('&').forEach(function(pair) {
    var at = pair.indexOf('=');
    // A mistyped address (a stray '%') is ignored rather than stopping the page's script.
    try {
      if (at > 0) state[decodeURIComponent(pair.slice(0, at))] = decodeURIComponent(pair.slice(at + 1));
    } catch (e) {}
  });
  function remember() {
    var parts = [];
    Object.keys(state).sort().forEach(function(key) {
      if (state[key] !== '') parts.push(encodeURIComponent(key) + '=' + encodeURIComponent(state[key]));
    });
    try { history.replaceState(null, '', '#' + parts.join('&')); } catch (e) {}
  }
  function sortTable(table, column, descending) {
    var body = table.tBodies[0];
    var rows = Array.from(body.rows);
    var keys = new Map();
    rows.forEach(function(row) {
      var cell = row.cells[column];
      keys.set(row, !cell ? '' : cell.dataset.v !== undefined ? Number(cell.dataset.v) : cell.textContent);
    });
    rows.sort(function(a, b) {
      var x = keys.get(a), y = keys.get(b);
      return (x < y ? -1 : x > y ? 1 : 0) * (descending ? -1 : 1);
    });
    var sorted = document.createDocumentFragment();
    rows.forEach(function(row) { sorted.appendChild(row); });
    body.appendChild(sorted);
    Array.from(table.tHead.rows[0].cells).forEach(function(th, i) {
      th.dataset.order = i === column ? (descending ? 'desc' : 'asc') : '';
    });
  }
  function filterTable(table, text) {
    var query = text.toLowerCase();
    var rows = table.tBodies[0].rows;
    var shown = 0;
    for (var i = 0; i < rows.length; ++i) {
      var hit = query === '' || textOf(rows[i]).indexOf(query) >= 0;
      rows[i].hidden = !hit;
      if (hit) ++shown;
    }
    var count = document.getElementById(table.id + '-shown');
    if (count) count.textContent = shown + ' of ' + rows.length;
  }
  document.querySelectorAll('table.sortable').forEach(function(table) {
    Array.from(table.tHead.rows[0].cells).forEach(function(th, column) {
      th.addEventListener('click', function() {
        var descending = th.dataset.order !== 'desc';
        sortTable(table, column, descending);
        if (table.id) { state[table.id + '.sort'] = column + (descending ? '.desc' : '.asc'); remember(); }
      });
    });
    var sort = table.id && state[table.id + '.sort'];
    if (sort) {
      var parts = sort.split('.');
      var column = Number(parts[0]);
      if (column >= 0 && column < table.tHead.rows[0].cells.length) sortTable(table, column, parts[1] === 'desc');
    }
  });
  document.querySelectorAll('input.filter').forEach(function(input) {
    var table = document.getElementById(input.dataset.table);
    if (!table) return;
    input.addEventListener('input', function() {
      filterTable(table, input.value);
      state[table.id + '.filter'] = input.value;
      remember();
    });
    var kept = state[table.id + '.filter'];
    if (kept) input.value = kept;
    filterTable(table, input.value);
  });
  document.body.dataset.ready = 'yes';
})();
)";

// Gives one decimal without the sign: 1 of 3 is "33.3". A whole of zero or less gives "0", which
// avoids a division by zero for an empty catalogue.
std::string Percent(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return "0";
  return fmt::format("{:.1f}", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// Draws a bar as wide as the share of the largest size: 50 of 200 gives a width of 25.0%. A
// negative size is drawn as 0, and the largest is taken as at least 1, so the width is valid CSS
// even for empty data.
std::string Bar(std::int64_t bytes, std::int64_t largest, bool encrypted) {
  return fmt::format("<div class=\"bar{}\" style=\"width:{}%\"></div>", encrypted ? " enc" : "",
                     Percent(std::max<std::int64_t>(bytes, 0), std::max<std::int64_t>(largest, 1)));
}

// Returns a complete table cell, so callers put it into a row without a td of their own. data-v
// holds the raw number for the sorting script, because the readable size would be compared as
// text.
std::string Number(std::int64_t bytes) {
  return fmt::format("<td class=\"n\" data-v=\"{}\">{}</td>", bytes, HtmlEscaped(ByteSize(bytes)));
}

// The id goes in unescaped and must be a plain literal. The value stands directly between the b
// tags, so a tool can find it by the id.
std::string Figure(const std::string& id, const std::string& label, const std::string& value) {
  return fmt::format("<div class=\"figure\">{}<b id=\"{}\">{}</b></div>", HtmlEscaped(label), id,
                     HtmlEscaped(value));
}

// The box that filters the table `id`, and the count of the rows it shows.
std::string FilterBox(const std::string& id, const std::string& what) {
  return fmt::format(
      "<p class=\"tools\"><input class=\"filter\" type=\"search\" data-table=\"{0}\" "
      "placeholder=\"filter {1}\" aria-label=\"filter {1}\"> <span id=\"{0}-shown\"></span></p>",
      id, HtmlEscaped(what));
}

std::string GroupsSection(const ReportPageInput& input) {
  const auto& catalogue = *input.catalogue;
  std::int64_t largestGroup = 1;
  for (const auto& group : input.report.groups) largestGroup = std::max(largestGroup, group.bytes);
  std::string out =
      "<h2>Groups</h2><table class=\"sortable\"><thead><tr><th>group</th>"
      "<th>bundles</th><th>size</th><th style=\"width:45%\"></th></tr></thead><tbody>";
  for (const auto& group : input.report.groups) {
    out += fmt::format("<tr><td>{}</td><td class=\"n\" data-v=\"{}\">{}</td>{}<td>{}</td></tr>",
                       HtmlEscaped(group.name), group.bundles, group.bundles, Number(group.bytes),
                       Bar(group.bytes, largestGroup, false));
  }
  out += "</tbody></table>";

  std::int64_t largestBundle = 1;
  auto visit = [&](auto&& each) {
    for (const auto& entry : catalogue.codes) each(std::string("codes"), entry);
    for (const auto& group : catalogue.groups) {
      for (const auto& entry : group.reses) each(group.name, entry);
    }
  };
  visit([&](const std::string&, const AceAbInfo& entry) {
    largestBundle = std::max(largestBundle, entry.size);
  });
  out += "<h2>Bundles</h2>" + FilterBox("bundles", "bundles");
  out +=
      "<table class=\"sortable\" id=\"bundles\"><thead><tr><th>bundle</th>"
      "<th>group</th><th>encrypted</th><th>size</th><th style=\"width:40%\"></th></tr>"
      "</thead><tbody>";
  visit([&](const std::string& group, const AceAbInfo& entry) {
    out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td>{}<td>{}</td></tr>",
                       HtmlEscaped(entry.name), HtmlEscaped(group), entry.e == 1 ? "yes" : "no",
                       Number(entry.size), Bar(entry.size, largestBundle, entry.e == 1));
  });
  return out + "</tbody></table>";
}

std::string AssetsSection(const ReportPageInput& input) {
  std::string out = "<h2>Assets</h2>" + FilterBox("assets", "assets") +
                    "<table class=\"sortable\" id=\"assets\"><thead><tr>"
                    "<th>asset</th><th>type</th><th>bundle</th><th>size</th></tr></thead><tbody>";
  std::string problems;
  for (const auto& bundle : input.assets) {
    if (!bundle.problem.empty()) {
      problems +=
          fmt::format("<li>{}: {}</li>", HtmlEscaped(bundle.bundle), HtmlEscaped(bundle.problem));
      continue;
    }
    for (const auto& asset : bundle.assets) {
      out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td>{}</tr>", HtmlEscaped(asset.name),
                         HtmlEscaped(asset.type), HtmlEscaped(bundle.bundle), Number(asset.bytes));
    }
  }
  out += "</tbody></table>";
  if (!problems.empty()) out += "<p>Assets not listed:</p><ul>" + problems + "</ul>";
  return out;
}

// Shows the rendered graph if there is one, otherwise a list of the edges.
std::string GraphSection(const ReportPageInput& input) {
  std::string out =
      "<h2>Dependencies</h2><p class=\"legend\">Boxes are code bundles, ellipses resource "
      "bundles, dashed outlines encrypted bundles; an arrow points from a bundle to one it depends "
      "on; frames are groups.</p>";
  if (!input.graphSvg.empty()) {
    // Graphviz's document starts with an XML prolog and a DOCTYPE, which have no place inline.
    auto start = input.graphSvg.find("<svg");
    return out + (start == std::string::npos ? std::string() : input.graphSvg.substr(start));
  }
  out += "<ul id=\"edges\">";
  // Writes one line per parent: a bundle a with parents b and c gives two lines, a to b and a to
  // c. A bundle without parents starts no line.
  auto edges = [&](const std::vector<AceAbInfo>& entries) {
    for (const auto& entry : entries) {
      for (const auto& parent : entry.parents) {
        out += fmt::format("<li>{} &rarr; {}</li>", HtmlEscaped(entry.name), HtmlEscaped(parent));
      }
    }
  };
  edges(input.catalogue->codes);
  for (const auto& group : input.catalogue->groups) edges(group.reses);
  return out + "</ul>";
}

// How a bundle's file reaches a player on the older version, and what it costs the network.
std::pair<const char*, std::int64_t> Comes(const CatalogueDiff::Bundle& bundle) {
  if (bundle.fromPackage) return {"package copy", 0};
  if (!bundle.download) return {"local", 0};
  if (bundle.patchBytes >= 0) return {"patch", bundle.patchBytes};
  return {"whole", bundle.newBytes};
}

std::string DiffSection(const CatalogueDiff& diff, const std::string& older) {
  const auto& count = diff.plan.count;
  const auto network = count.Network();
  std::string out = fmt::format(
      "<h2>Update from hot-fix version {}</h2><p>Against {}: a player on version {} downloads "
      "<b id=\"download-files\">{}</b> files, <b id=\"download-bytes\">{}</b> ({}% of version "
      "{}){}.</p>",
      diff.oldVersion, HtmlEscaped(older), diff.oldVersion, network.files,
      HtmlEscaped(ByteSize(network.bytes)), Percent(network.bytes, diff.newBytes), diff.newVersion,
      diff.patchIndex ? fmt::format(", <b id=\"patch-files\">{}</b> of them as patches of "
                                    "<b id=\"patch-bytes\">{}</b> in place of {} whole",
                                    count.patch.files, HtmlEscaped(ByteSize(count.patch.bytes)),
                                    HtmlEscaped(ByteSize(count.patch.wholeBytes)))
                      : std::string(", with no patch index beside the catalogue"));
  if (diff.oldPackage) {
    out += fmt::format(
        "<p>A fresh install of that package also copies <b id=\"package-files\">{}</b> files, "
        "<b id=\"package-bytes\">{}</b>, out of the package, which costs no network.</p>",
        count.package.files, HtmlEscaped(ByteSize(count.package.bytes)));
  }
  out += FilterBox("diff", "changed bundles");
  out +=
      "<table class=\"sortable\" id=\"diff\"><thead><tr><th>bundle</th><th>group</th>"
      "<th>change</th><th>old size</th><th>new size</th><th>comes as</th><th>network</th>"
      "</tr></thead><tbody>";
  auto rows = [&](const char* what, const std::string& group,
                  const std::vector<CatalogueDiff::Bundle>& bundles) {
    for (const auto& bundle : bundles) {
      auto [comes, cost] = Comes(bundle);
      out += fmt::format("<tr class=\"{}\"><td>{}</td><td>{}</td><td>{}</td>{}{}<td>{}</td>{}</tr>",
                         what, HtmlEscaped(bundle.name), HtmlEscaped(group), what,
                         Number(bundle.oldBytes), Number(bundle.newBytes),
                         what == std::string("removed") ? "" : comes, Number(cost));
    }
  };
  for (const auto& group : diff.groups) {
    rows("added", group.name, group.added);
    rows("changed", group.name, group.changed);
    rows("removed", group.name, group.removed);
  }
  return out + "</tbody></table>";
}

std::string AssetDiffSection(const AssetDiff& assets) {
  std::string out = fmt::format(
      "<h2>Assets the update changes</h2><p><b id=\"assets-added\">{}</b> added, "
      "<b id=\"assets-removed\">{}</b> removed, <b id=\"assets-changed\">{}</b> changed "
      "(by name within each bundle; changed: another type, size or content).</p>",
      assets.added, assets.removed, assets.changed);
  out += FilterBox("asset-bundles", "bundles");
  out +=
      "<table class=\"sortable\" id=\"asset-bundles\"><thead><tr><th>bundle</th><th>group</th>"
      "<th>bundle change</th><th>assets added</th><th>removed</th><th>changed</th></tr></thead>"
      "<tbody>";
  std::string problems;
  for (const auto& bundle : assets.bundles) {
    if (!bundle.problem.empty()) {
      problems +=
          fmt::format("<li>{}: {}</li>", HtmlEscaped(bundle.bundle), HtmlEscaped(bundle.problem));
      // No counts for a bundle whose assets were not compared: zeros would say nothing changed.
      out += fmt::format(
          "<tr class=\"{}\"><td>{}</td><td>{}</td><td>{}</td><td colspan=\"3\" "
          "data-v=\"-1\">not compared</td></tr>",
          bundle.change, HtmlEscaped(bundle.bundle), HtmlEscaped(bundle.group), bundle.change);
      continue;
    }
    out += fmt::format(
        "<tr class=\"{}\"><td>{}</td><td>{}</td><td>{}</td><td class=\"n\" data-v=\"{}\">{}</td>"
        "<td class=\"n\" data-v=\"{}\">{}</td><td class=\"n\" data-v=\"{}\">{}</td></tr>",
        bundle.change, HtmlEscaped(bundle.bundle), HtmlEscaped(bundle.group), bundle.change,
        bundle.added.size(), bundle.added.size(), bundle.removed.size(), bundle.removed.size(),
        bundle.changed.size(), bundle.changed.size());
  }
  out += "</tbody></table>";
  if (!problems.empty()) out += "<p>Assets not compared:</p><ul>" + problems + "</ul>";
  out += FilterBox("asset-diff", "assets");
  out +=
      "<table class=\"sortable\" id=\"asset-diff\"><thead><tr><th>asset</th><th>bundle</th>"
      "<th>change</th><th>type</th><th>old size</th><th>new size</th></tr></thead><tbody>";
  auto size = [](std::int64_t bytes) {
    return bytes < 0 ? std::string("<td class=\"n\" data-v=\"-1\"></td>") : Number(bytes);
  };
  for (const auto& bundle : assets.bundles) {
    auto rows = [&](const char* what, const std::vector<AssetDiff::Change>& changes) {
      for (const auto& change : changes) {
        out += fmt::format("<tr class=\"{}\"><td>{}</td><td>{}</td><td>{}</td><td>{}</td>{}{}</tr>",
                           what, HtmlEscaped(change.asset), HtmlEscaped(bundle.bundle), what,
                           HtmlEscaped(change.type), size(change.oldBytes), size(change.newBytes));
      }
    };
    rows("added", bundle.added);
    rows("changed", bundle.changed);
    rows("removed", bundle.removed);
  }
  return out + "</tbody></table>";
}

}  // namespace

// Replaces the five characters that have a meaning in HTML. Working through the input once means
// that the & of an inserted entity is not escaped again: "<b>" becomes "&lt;b&gt;". Both kinds of
// quote are covered, so the result also fits inside a quoted attribute. Other bytes, including
// those of UTF-8 sequences, pass unchanged.
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ReportPage(const ReportPageInput& input) {
  const CatalogueReport& report = input.report;
  std::string title = fmt::format("Hot-fix version {}", report.hotVersion);
  std::string out =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">"
      "<title>" +
      HtmlEscaped(title) + "</title><style>" + kStyle + "</style></head><body><h1>" +
      HtmlEscaped(title) + "</h1>";
  out += fmt::format("<p>Catalogue {}, platform &quot;{}&quot;.</p>",
                     HtmlEscaped(report.catalogueFile.string()), HtmlEscaped(report.platform));
  out += "<div class=\"figures\">" +
         Figure("bundle-count", "bundles", std::to_string(report.bundles)) +
         Figure("total-bytes", "total size", ByteSize(report.bytes)) +
         Figure("encrypted-share", "encrypted",
                Percent(report.encryptedBytes, report.bytes) + "% (" +
                    std::to_string(report.encryptedBundles) + " bundles)") +
         (input.diff ? Figure("update-size", "update download",
                              ByteSize(input.diff->plan.count.Network().bytes))
                     : std::string()) +
         "</div>";
  if (!report.missing.empty()) {
    out +=
        fmt::format("<p>{} bundle files are not beside the catalogue.</p>", report.missing.size());
  }
  if (input.diff) out += DiffSection(*input.diff, input.olderLocation);
  if (input.assetDiff) out += AssetDiffSection(*input.assetDiff);
  out += GroupsSection(input);
  out += AssetsSection(input);
  out += GraphSection(input);
  out += std::string("<script>") + kScript + "</script></body></html>\n";
  return out;
}

}  // namespace qm::tools
