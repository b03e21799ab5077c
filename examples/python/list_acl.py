#!/usr/bin/env python3
"""Calls the agent's management API from Python: ListAcl of one directory.

Uses Debian's gRPC for Python with stubs that protoc makes from the .proto
files which `cmake --install` puts under share/lorm-agent/proto:

    apt-get install python3-grpcio python3-protobuf \\
        protobuf-compiler protobuf-compiler-grpc
    proto=/usr/local/share/lorm-agent/proto
    mkdir -p stubs
    protoc -I "$proto" --python_out=stubs --grpc_out=stubs \\
        --plugin=protoc-gen-grpc=/usr/bin/grpc_python_plugin "$proto"/*.proto
    PYTHONPATH=stubs /usr/bin/python3 list_acl.py 10.10.0.21:8000 /data

(Debian's own Python, which sees those packages; a virtual environment's
python3 first in PATH would not.)

Prints the answer's code and text, then one line per rule; exits with 0 when
the code is 0 (OK), 1 for any other code, 2 when the call itself fails.
"""
import sys

import grpc

import acl_pb2
import acl_pb2_grpc


def main(argv):
    if len(argv) != 3:
        print("usage: list_acl.py HOST:PORT PATH", file=sys.stderr)
        return 2
    target, path = argv[1], argv[2]
    # The API is plain gRPC without TLS. An answered call has status OK and
    # carries its outcome in `result`; a call the server refuses or that
    # does not end in time (RESOURCE_EXHAUSTED, DEADLINE_EXCEEDED) or that
    # reaches no server (UNAVAILABLE) raises RpcError.
    with grpc.insecure_channel(target) as channel:
        stub = acl_pb2_grpc.AclStub(channel)
        try:
            answer = stub.ListAcl(acl_pb2.ListAclRequest(path=path), timeout=30)
        except grpc.RpcError as error:
            print(f"call failed: {error.code().name}: {error.details()}", file=sys.stderr)
            return 2
    print(f"error_code={answer.result.error_code} result={answer.result.result}")
    for rule in answer.acl_info_list:
        print(f"{rule.path}: {rule.response}")
    return 0 if answer.result.error_code == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
