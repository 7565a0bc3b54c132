#!/usr/bin/env node
// Where a program built from this source tree looks for the daemon when none lies beside it.
import "../larkspan-agentd.mjs";
