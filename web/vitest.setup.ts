// Every component test renders in strict mode, as next.config.ts runs the pages: effects start, clean
// up and start again, so a "started once" guard or a controller made once fails here first. A loaded
// machine runs every suite at once: queries give the pages time to answer before they give up.
export {};

if (typeof document !== "undefined") {
  const { configure } = await import("@testing-library/react");
  configure({ asyncUtilTimeout: 15_000, reactStrictMode: true });
}
