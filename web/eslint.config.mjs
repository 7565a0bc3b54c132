import nextVitals from "eslint-config-next/core-web-vitals";
import nextTypeScript from "eslint-config-next/typescript";

const config = [
  ...nextVitals,
  ...nextTypeScript,
  {
    rules: {
      // A write's request takes the signal its write gives and passes it on, so a write given up at its
      // deadline is called off on the wire before the next write of its key is sent.
      "no-restricted-syntax": [
        "error",
        {
          selector:
            "CallExpression[callee.property.name='write'][arguments.length>=2] > :matches(ArrowFunctionExpression, FunctionExpression)[params.length=0]",
          message: "A write's send takes the signal and passes it on: (signal) => api.call(..., { signal }).",
        },
      ],
    },
  },
  {
    ignores: ["node_modules/**", ".next/**", "out/**", "next-env.d.ts", "public/**"],
  },
];

export default config;
