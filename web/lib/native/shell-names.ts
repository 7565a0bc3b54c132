// Names of the globals that the shell's document-start script defines.
export const SHELL_GLOBAL_NAME = "__LARKSPAN__";
export const SHELL_INTERNALS_NAME = "__LARKSPAN_INTERNALS__";
export const SHELL_FLAG_NAME = "__LARKSPAN_SHELL__";
