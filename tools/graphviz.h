// Graphviz's dot, run as a child process to render DOT text as SVG (`inspect --svg`, the
// report page's graph).
#pragma once

#include <optional>
#include <string>

namespace qm::tools {

// Runs `dot -Tsvg DOT_FILE -o SVG_FILE`; false when dot is not installed or fails.
bool RenderSvg(const std::string& dotFile, const std::string& svgFile);
// The SVG of `dot`, rendered through temporary files beside `scratch` (a path prefix); nothing
// when dot is not installed or fails.
std::optional<std::string> SvgOfDot(const std::string& dot, const std::string& scratch);

}  // namespace qm::tools
