#!/usr/bin/env python3
"""Prepares a freshly started moto_server for signature-checked tests.

The server must have been started with INITIAL_NO_AUTH_ACTION_COUNT=3: its
first three requests are not checked, and this script spends exactly those
on an IAM user, an access key of that user and an allow-all user policy.
Every later request, the bucket creations here included, is signed with the
new key and checked by the server.

Prints "access_key=..." and "secret_key=..." on standard output, one per
line. Exits non-zero with the reason on standard error when a step fails.
"""

import argparse
import json
import sys

import boto3
from botocore.config import Config

ALLOW_ALL = {
    "Version": "2012-10-17",
    "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}],
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--bucket", action="append", default=[])
    parser.add_argument("--region", default="us-east-1")
    args = parser.parse_args()

    endpoint = f"http://127.0.0.1:{args.port}"
    # No retries: a retried request would use up one of the three unchecked
    # ones behind the script's back.
    config = Config(retries={"max_attempts": 1, "mode": "standard"}, connect_timeout=5, read_timeout=10)

    iam = boto3.client("iam", endpoint_url=endpoint, region_name=args.region, aws_access_key_id="setup",
                       aws_secret_access_key="setup", config=config)
    iam.create_user(UserName="lorm-test")
    key = iam.create_access_key(UserName="lorm-test")["AccessKey"]
    iam.put_user_policy(UserName="lorm-test", PolicyName="allow-all", PolicyDocument=json.dumps(ALLOW_ALL))

    s3 = boto3.client("s3", endpoint_url=endpoint, region_name=args.region,
                      aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
                      config=config)
    for bucket in args.bucket:
        s3.create_bucket(Bucket=bucket)

    print(f"access_key={key['AccessKeyId']}")
    print(f"secret_key={key['SecretAccessKey']}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as error:  # the caller shows this text in its failure
        print(f"moto_stand: {type(error).__name__}: {error}", file=sys.stderr)
        sys.exit(1)
