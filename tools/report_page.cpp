/*
 * Renders a catalogue report as one HTML string. ReportPage puts the head, the key figures and the
 * sections together in order, and each section helper returns a finished fragment, building its
 * rows from the small cell and bar helpers. Text from the catalogue, bundles and paths passes
 * through HtmlEscaped on its way into the markup, while ids and class names are literals from this
 * code. The helpers keep no state, so the result depends on the input alone. The catalogue pointer
 * must be set; the pointer to the difference may be null.
 */
#include "tools/report_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace qm::tools {

using QuillmereMain::AceHotFix::AceAbInfo;

namespace {

// The class names must match those the helpers below emit: "enc" comes from Bar, "n" from Number,
// and added, changed and removed from the rows of DiffSection.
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
)";

// Sorts a table by the clicked column (numbers by their data-v value) and marks the page ready.
constexpr const char* kScript = R"(
document.querySelectorAll('table.sortable th').forEach(function(th, column) {
  th.addEventListener('click', function() {
    var body = th.closest('table').tBodies[0];
    var rows = Array.from(body.rows);
    var key = function(row) {
      var cell = row.cells[column];
      return cell.dataset.v !== undefined ? Number(cell.dataset.v) : cell.textContent;
    };
    var descending = th.dataset.order !== 'desc';
    rows.sort(function(a, b) {
      var x = key(a), y = key(b);
      return (x < y ? -1 : x > y ? 1 : 0) * (descending ? -1 : 1);
    });
    th.dataset.order = descending ? 'desc' : 'asc';
    rows.forEach(function(row) { body.appendChild(row); });
  });
});
document.body.dataset.ready = 'yes';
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

// Makes two tables: one of groups, from the finished report, and one of single bundles, from the
// catalogue itself. The bars of each table are scaled to the largest entry of that table.
std::string GroupsSection(const ReportPageInput& input) {
  const auto& catalogue = *input.catalogue;
  // Starting at 1 keeps the scale above zero when there are no groups or all are empty.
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
  // Walks the code bundles first, under the label "codes", then the bundles of each group. It is
  // used twice, to find the largest size and to write the rows, so both passes cover the same
  // entries.
  auto visit = [&](auto&& each) {
    for (const auto& entry : catalogue.codes) each(std::string("codes"), entry);
    for (const auto& group : catalogue.groups) {
      for (const auto& entry : group.reses) each(group.name, entry);
    }
  };
  // This pass must finish before the rows are written, since each width depends on the final
  // maximum: sizes 300 and 100 give 100.0% and 33.3%.
  visit([&](const std::string&, const AceAbInfo& entry) {
    largestBundle = std::max(largestBundle, entry.size);
  });
  out +=
      "<h2>Bundles</h2><table class=\"sortable\" id=\"bundles\"><thead><tr><th>bundle</th>"
      "<th>group</th><th>encrypted</th><th>size</th><th style=\"width:40%\"></th></tr>"
      "</thead><tbody>";
  visit([&](const std::string& group, const AceAbInfo& entry) {
    out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td>{}<td>{}</td></tr>",
                       HtmlEscaped(entry.name), HtmlEscaped(group), entry.e == 1 ? "yes" : "no",
                       Number(entry.size), Bar(entry.size, largestBundle, entry.e == 1));
  });
  return out + "</tbody></table>";
}

// Lists one row per asset. A bundle with a problem gets no rows; its message is collected and
// shown under the table, so that its absence is explained.
std::string AssetsSection(const ReportPageInput& input) {
  std::string out =
      "<h2>Assets</h2><table class=\"sortable\" id=\"assets\"><thead><tr>"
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

// The percentage compares the download with the full size of the new version: 50 of 200 bytes
// gives 25.0%. The two b elements carry the ids that tools look for, so the ids must stay the last
// attribute and the values must stay directly inside.
std::string DiffSection(const CatalogueDiff& diff, const std::string& older) {
  std::string out = fmt::format(
      "<h2>Update from hot-fix version {}</h2><p>Against {}: a player on version {} downloads "
      "<b id=\"download-files\">{}</b> files, <b id=\"download-bytes\">{}</b> ({}% of version "
      "{}).</p>",
      diff.oldVersion, HtmlEscaped(older), diff.oldVersion, diff.downloadFiles,
      HtmlEscaped(ByteSize(diff.downloadBytes)), Percent(diff.downloadBytes, diff.newBytes),
      diff.newVersion);
  out +=
      "<table class=\"sortable\" id=\"diff\"><thead><tr><th>bundle</th><th>group</th>"
      "<th>change</th><th>old size</th><th>new size</th><th>downloaded</th></tr></thead><tbody>";
  // The word for the change serves as both the row's class and its visible text, so it must be a
  // plain literal that the style sheet knows.
  auto rows = [&](const char* what, const std::string& group,
                  const std::vector<CatalogueDiff::Bundle>& bundles) {
    for (const auto& bundle : bundles) {
      out += fmt::format("<tr class=\"{}\"><td>{}</td><td>{}</td><td>{}</td>{}{}<td>{}</td></tr>",
                         what, HtmlEscaped(bundle.name), HtmlEscaped(group), what,
                         Number(bundle.oldBytes), Number(bundle.newBytes),
                         bundle.download ? "yes" : "no");
    }
  };
  for (const auto& group : diff.groups) {
    rows("added", group.name, group.added);
    rows("changed", group.name, group.changed);
    rows("removed", group.name, group.removed);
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
  // The style and the script are inline, so the policy has to allow inline code for both; without
  // that the browser would ignore them, and the tables could not be sorted.
  std::string out =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">"
      "<title>" +
      HtmlEscaped(title) + "</title><style>" + kStyle + "</style></head><body><h1>" +
      HtmlEscaped(title) + "</h1>";
  out += fmt::format("<p>Catalogue {}, platform &quot;{}&quot;.</p>",
                     HtmlEscaped(report.catalogueFile.string()), HtmlEscaped(report.platform));
  // The update figure appears when there is a difference to show; without one the row ends after
  // the encrypted share.
  out += "<div class=\"figures\">" +
         Figure("bundle-count", "bundles", std::to_string(report.bundles)) +
         Figure("total-bytes", "total size", ByteSize(report.bytes)) +
         Figure("encrypted-share", "encrypted",
                Percent(report.encryptedBytes, report.bytes) + "% (" +
                    std::to_string(report.encryptedBundles) + " bundles)") +
         (input.diff ? Figure("update-size", "update download", ByteSize(input.diff->downloadBytes))
                     : std::string()) +
         "</div>";
  if (!report.missing.empty()) {
    out +=
        fmt::format("<p>{} bundle files are not beside the catalogue.</p>", report.missing.size());
  }
  // The update comes before the catalogue's own tables and is left out when no older version was
  // given.
  if (input.diff) out += DiffSection(*input.diff, input.olderLocation);
  out += GroupsSection(input);
  out += AssetsSection(input);
  out += GraphSection(input);
  // The script stands last because it looks up the tables as soon as it runs. In the head it would
  // find none, and document.body would not exist yet.
  out += std::string("<script>") + kScript + "</script></body></html>\n";
  return out;
}

}  // namespace qm::tools
