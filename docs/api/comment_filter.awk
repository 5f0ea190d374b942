# Shows a header's plain // comments as Doxygen documentation without changing the header: the
# opening comment becomes the file's description, and a comment right before a declaration that
# declaration's. Comments after code on the same line, and separators, stay plain.
BEGIN { opening = 1 }
opening && /^\/\// {
  if (!started) { print "/** @file"; started = 1 }
  line = $0; sub(/^\/\/ ?/, "", line); print " * " line
  next
}
opening {
  if (started) print " */"
  opening = 0
}
/^[ \t]*\/\/[^\/!]/ || /^[ \t]*\/\/$/ {
  line = $0; sub(/\/\//, "///", line); print line
  next
}
{ print }
