#!/usr/bin/env python3
"""Prepares a freshly started moto_server for signature-checked tests.

The server must have been started with INITIAL_NO_AUTH_ACTION_COUNT=3: its
first three requests are not checked, and this script spends exactly those
on an IAM user, an access key of that user and an allow-all user policy.
Every later request, the bucket creations here included, is signed with the
new key and checked by the server.

Each --object BUCKET/KEY=TEXT then puts an object of that text into one of
those buckets, signed with the same key.

Prints "access_key=..." and "secret_key=..." on standard output, one per
line. Exits non-zero with the reason on standard error when a step fails.

With --assume-role it instead makes temporary credentials on a server
prepared before: signed with the key pair in AWS_ACCESS_KEY_ID and
AWS_SECRET_ACCESS_KEY, it creates a role that may do anything, assumes it
through STS and prints "access_key=", "secret_key=" and "session_token=".

With --list-uploads BUCKET it prints, signed with the key pair in
AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, one line "upload=<id>" for
each multipart upload of the bucket that is still open.

With --ca-file the server is reached over HTTPS and its certificate is
checked against that file.
"""

import argparse
import json
import os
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
    parser.add_argument("--object", action="append", default=[])
    parser.add_argument("--region", default="us-east-1")
    parser.add_argument("--ca-file")
    parser.add_argument("--assume-role", action="store_true")
    parser.add_argument("--list-uploads")
    args = parser.parse_args()

    scheme = "https" if args.ca_file else "http"
    host = "localhost" if args.ca_file else "127.0.0.1"
    endpoint = f"{scheme}://{host}:{args.port}"
    verify = args.ca_file if args.ca_file else None
    # No retries: a retried request would use up one of the three unchecked
    # ones behind the script's back.
    config = Config(retries={"max_attempts": 1, "mode": "standard"}, connect_timeout=5, read_timeout=10)

    if args.assume_role:
        return assume_role(endpoint, args.region, config, verify)
    if args.list_uploads:
        return list_uploads(endpoint, args.region, config, verify, args.list_uploads)

    iam = boto3.client("iam", endpoint_url=endpoint, region_name=args.region, aws_access_key_id="setup",
                       aws_secret_access_key="setup", config=config, verify=verify)
    iam.create_user(UserName="lorm-test")
    key = iam.create_access_key(UserName="lorm-test")["AccessKey"]
    iam.put_user_policy(UserName="lorm-test", PolicyName="allow-all", PolicyDocument=json.dumps(ALLOW_ALL))

    s3 = boto3.client("s3", endpoint_url=endpoint, region_name=args.region,
                      aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
                      config=config, verify=verify)
    for bucket in args.bucket:
        s3.create_bucket(Bucket=bucket)
    for item in args.object:
        path, _, text = item.partition("=")
        bucket, _, name = path.partition("/")
        s3.put_object(Bucket=bucket, Key=name, Body=text.encode())

    print(f"access_key={key['AccessKeyId']}")
    print(f"secret_key={key['SecretAccessKey']}")
    return 0


def assume_role(endpoint, region, config, verify):
    keys = dict(aws_access_key_id=os.environ["AWS_ACCESS_KEY_ID"],
                aws_secret_access_key=os.environ["AWS_SECRET_ACCESS_KEY"])
    iam = boto3.client("iam", endpoint_url=endpoint, region_name=region, config=config, verify=verify, **keys)
    trust = {
        "Version": "2012-10-17",
        "Statement": [{"Effect": "Allow", "Principal": {"AWS": "*"}, "Action": "sts:AssumeRole"}],
    }
    try:
        role = iam.create_role(RoleName="lorm-test-role", AssumeRolePolicyDocument=json.dumps(trust))["Role"]
    except iam.exceptions.EntityAlreadyExistsException:
        role = iam.get_role(RoleName="lorm-test-role")["Role"]
    iam.put_role_policy(RoleName="lorm-test-role", PolicyName="allow-all", PolicyDocument=json.dumps(ALLOW_ALL))
    sts = boto3.client("sts", endpoint_url=endpoint, region_name=region, config=config, verify=verify, **keys)
    temporary = sts.assume_role(RoleArn=role["Arn"], RoleSessionName="lorm-test")["Credentials"]
    print(f"access_key={temporary['AccessKeyId']}")
    print(f"secret_key={temporary['SecretAccessKey']}")
    print(f"session_token={temporary['SessionToken']}")
    return 0


def list_uploads(endpoint, region, config, verify, bucket):
    s3 = boto3.client("s3", endpoint_url=endpoint, region_name=region, config=config, verify=verify,
                      aws_access_key_id=os.environ["AWS_ACCESS_KEY_ID"],
                      aws_secret_access_key=os.environ["AWS_SECRET_ACCESS_KEY"])
    for upload in s3.list_multipart_uploads(Bucket=bucket).get("Uploads", []):
        print(f"upload={upload['UploadId']}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as error:  # the caller shows this text in its failure
        print(f"moto_stand: {type(error).__name__}: {error}", file=sys.stderr)
        sys.exit(1)
