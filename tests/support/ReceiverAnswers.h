// The fixed answers of the S3 event receiver, byte for byte, as its clients
// must receive them.
#pragma once

#include <string>

inline const std::string kOkClose =
    "HTTP/1.1 200 OK\r\nContent-Length:20\r\nConnection:close\r\n\r\nserver processed ok.";
inline const std::string kOkKeepAlive =
    "HTTP/1.1 200 OK\r\nContent-Length:20\r\nConnection:keep-alive\r\n\r\nserver processed ok.";
inline const std::string kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length:68\r\nConnection:close\r\n\r\n"
    "Your request has bad syntax or is inherently impossible to staisfy.\n";
inline const std::string kTooMany =
    "HTTP/1.1 429 Serverload too heavy\r\nContent-Length:49\r\nConnection:close\r\n\r\n"
    "There was too many requests, please retry later.\n";
inline const std::string kInternal =
    "HTTP/1.1 500 Internal Error\r\nContent-Length:55\r\nConnection:close\r\n\r\n"
    "There was an unusual problem serving the request file.\n";
