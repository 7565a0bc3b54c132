import { readFile } from "node:fs/promises";
import path from "node:path";

// The social card is drawn once (assets-src/render.sh) and served as the same PNG under both addresses.
export async function socialCardResponse(): Promise<Response> {
  const data = await readFile(path.join(process.cwd(), "assets-src", "social-card.png"));
  return new Response(new Uint8Array(data), { headers: { "Content-Type": "image/png" } });
}
