// The web service's origin, fixed at build time. Requests go to API_BASE_URL + "/api/v1" + path.
export const API_BASE_URL: string = (process.env.NEXT_PUBLIC_API_BASE_URL || "http://127.0.0.1:5066").replace(/\/+$/, "");
