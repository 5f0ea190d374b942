# The cache rules of a Varnish edge in front of a remote root (docs/publishing-hotfix.md), as the
# tests run them. Set the backend to your origin (an S3 endpoint, nginx, or quillmere serve).
vcl 4.1;

backend origin { .host = "127.0.0.1"; .port = "8080"; }

sub vcl_backend_response {
  # A 404 or an error is never kept: a file published a moment later must be found at once.
  if (beresp.status != 200) {
    set beresp.ttl = 0s;
    set beresp.uncacheable = true;
    return (deliver);
  }
  # Content-named files (bundles, patches, digest-named catalogues) never change under a name.
  if (beresp.http.Cache-Control ~ "immutable") {
    set beresp.ttl = 365d;
    return (deliver);
  }
  # Fixed names (the signature, the catalogue, the patch index) are kept but asked about at every
  # request: the origin answers 304 while they are unchanged, and the new file as soon as it is.
  set beresp.ttl = 0s;
  set beresp.grace = 0s;
  set beresp.keep = 1d;
  return (deliver);
}
