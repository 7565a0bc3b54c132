import { nodeConfig } from "../scripts/lint/node-config.mjs";

// Browser tests hand functions to the page, so the page's globals are known here too.
export default nodeConfig({ browser: true, ignores: ["e2e/artifacts/**", "e2e/test-results/**", "e2e/playwright-report/**"] });
