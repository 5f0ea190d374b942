# The Debian packages of the libraries the build links or includes: one list for the host
# (scripts/setup.sh) and for the ARM64 sysroot (scripts/arm64-sysroot.sh). Sourced, not run.
# shellcheck disable=SC2034
LIBRARIES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsimdjson-dev libabsl-dev libssl-dev libcurl4-openssl-dev libcpp-httplib-dev
  libsqlite3-dev libzip-dev libzstd-dev zlib1g-dev libicu-dev libfmt-dev libspdlog-dev
  libcli11-dev libxxhash-dev libpugixml-dev libfuse3-dev
  libfreetype-dev liblua5.4-dev openjdk-17-jdk-headless
)
