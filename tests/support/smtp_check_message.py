"""Reads one received message the way a mail client would and reports it.

Usage: smtp_check_message.py MESSAGE.eml [EXTRACT_DIR]

Parses the message with Python's email package (the modern policy, which
decodes RFC 2047 and RFC 2231) and prints one JSON object of texts:
  defects         the parser's complaints about any header or part, "; "-joined
  bare_line_ends  "yes" when a CR or LF stands outside a CRLF pair
  max_line        longest line in characters, CRLF not counted
  max_encoded_header_line  longest header line holding an encoded-word
  max_base64_line longest line inside a base64 part
  subject, from_name, from_address, to_name, to_address
  date_ok         "yes" when the Date header reads as a date with an offset
  message_id      the Message-ID header
  content_type    the top-level type
  text, text_charset, text_encoding   the first text/plain part, decoded
  attachments     how many attachment parts follow it
  attachment_N_filename, attachment_N_type, attachment_N_size  (N from 1)
With EXTRACT_DIR, attachment N is also written there as a file named N.
"""

import json
import os
import re
import sys
from email import policy
from email.parser import BytesParser


def main():
    path = sys.argv[1]
    extract = sys.argv[2] if len(sys.argv) > 2 else None
    raw = open(path, "rb").read()
    msg = BytesParser(policy=policy.default).parsebytes(raw)
    report = {}

    defects = []
    for part in msg.walk():
        defects += [type(d).__name__ for d in part.defects]
        for name, value in part.items():
            defects += ["%s: %s" % (name, type(d).__name__) for d in getattr(value, "defects", [])]
    report["defects"] = "; ".join(defects)

    text = raw.decode("latin-1")
    report["bare_line_ends"] = "yes" if re.search(r"\r(?!\n)|(?<!\r)\n", text) else "no"
    lines = text.split("\r\n")
    report["max_line"] = str(max(len(line) for line in lines))
    head = text.split("\r\n\r\n", 1)[0].split("\r\n")
    encoded = [len(line) for line in head if "=?" in line]
    report["max_encoded_header_line"] = str(max(encoded) if encoded else 0)

    report["subject"] = str(msg["subject"])
    for role in ("from", "to"):
        address = msg[role].addresses[0]
        report[role + "_name"] = address.display_name
        report[role + "_address"] = address.addr_spec
    date = msg["date"].datetime if msg["date"] is not None else None
    report["date_ok"] = "yes" if date is not None and date.tzinfo is not None else "no"
    report["message_id"] = str(msg["message-id"])
    report["content_type"] = msg.get_content_type()

    base64_lines = [0]
    attachments = []
    text_part = None
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get("content-transfer-encoding", "").lower() == "base64":
            body = part.get_payload(decode=False)
            base64_lines += [len(line.rstrip("\r")) for line in body.split("\n")]
        if text_part is None and part.get_content_type() == "text/plain" and not part.get_filename():
            text_part = part
        else:
            attachments.append(part)
    report["max_base64_line"] = str(max(base64_lines))
    if text_part is not None:
        report["text"] = text_part.get_content().replace("\r\n", "\n")
        report["text_charset"] = text_part.get_content_charset() or ""
        report["text_encoding"] = text_part.get("content-transfer-encoding", "")
    report["attachments"] = str(len(attachments))
    for number, part in enumerate(attachments, start=1):
        data = part.get_payload(decode=True)
        prefix = "attachment_%d_" % number
        report[prefix + "filename"] = part.get_filename() or ""
        report[prefix + "type"] = part.get_content_type()
        report[prefix + "size"] = str(len(data))
        if extract:
            with open(os.path.join(extract, str(number)), "wb") as out:
                out.write(data)

    json.dump(report, sys.stdout, sort_keys=True)


if __name__ == "__main__":
    main()
