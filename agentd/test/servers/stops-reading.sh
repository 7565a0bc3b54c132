#!/bin/sh
# An MCP server that closes its input for good once it has read the handshake, answers it, and lives on:
# everything the client writes from then on meets a pipe that nobody reads.
echo $$ >>"$FAULT_PID_FILE"
read -r _initialize
exec 0<&-
printf '%s\n' '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"fault-stops-reading","version":"1.0.0"}}}'
exec sleep 30
