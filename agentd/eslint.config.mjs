import { nodeConfig } from "../scripts/lint/node-config.mjs";

export default nodeConfig();
