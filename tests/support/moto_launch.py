#!/usr/bin/env python3
"""Runs moto_server with its S3 signature check made to follow S3's rules.

moto rebuilds the canonical request of a signed S3 request from the URL as
its web framework re-quotes it: path characters such as '+', '%', '=' or
'@', and '/' in query values, come back unencoded, while S3 (and every SDK)
signs them percent-encoded. Requests for such keys and prefixes then fail
the check though they are signed correctly; boto3's own do too.

This launcher patches the canonical URI and query of that check to be built
as S3 builds them: each part decoded, then percent-encoded with only the
unreserved characters (and '/' in the path) kept. The check itself stays as
strict as before: a signature of any other request, key or secret fails.

Arguments are moto_server's.
"""

import sys
from urllib.parse import quote, unquote

from botocore import auth

UNRESERVED = "-_.~"


def canonical_path(self, path):
    return quote(unquote(path), safe="/" + UNRESERVED)


def canonical_query(self, parts):
    if not parts.query:
        return ""
    pairs = []
    for pair in parts.query.split("&"):
        key, _, value = pair.partition("=")
        pairs.append((quote(unquote(key), safe=UNRESERVED), quote(unquote(value), safe=UNRESERVED)))
    return "&".join(f"{key}={value}" for key, value in sorted(pairs))


auth.S3SigV4Auth._normalize_url_path = canonical_path
auth.S3SigV4Auth._canonical_query_string_url = canonical_query

from moto.server import main  # noqa: E402  (after the patch, which it must see)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
