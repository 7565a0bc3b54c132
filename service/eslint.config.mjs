import { nodeConfig } from "../scripts/lint/node-config.mjs";

export default [
  ...nodeConfig(),
  {
    // A route module builds on lib/ alone: what two modules share lives there, never in another route.
    files: ["routes/*.mjs"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: "^\\.(?!\\./lib/[^/]+\\.mjs$)",
              message: "Route modules import from ../lib/ only; move what is shared there.",
            },
          ],
        },
      ],
    },
  },
];
