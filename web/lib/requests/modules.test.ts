// The request module's files import one another without a circle: a circle hands one of them a module
// that has not finished loading (an undefined import, depending on which file a page loads first).
import fs from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";

it("the request module has no import circle", () => {
  const dir = __dirname;
  const files = fs.readdirSync(dir).filter((name) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name));
  const importsOf = new Map<string, string[]>();
  for (const name of files) {
    const text = fs.readFileSync(path.join(dir, name), "utf8");
    const deps = [...text.matchAll(/from\s+"@\/lib\/requests\/([\w-]+)"/g)].map((m) => files.find((f) => f.replace(/\.tsx?$/, "") === m[1]) ?? m[1]);
    importsOf.set(name, deps);
  }
  const circles: string[] = [];
  const walk = (name: string, trail: string[]) => {
    if (trail.includes(name)) {
      circles.push([...trail.slice(trail.indexOf(name)), name].join(" -> "));
      return;
    }
    for (const dep of importsOf.get(name) ?? []) walk(dep, [...trail, name]);
  };
  for (const name of files) walk(name, []);
  expect(circles).toEqual([]);
});
