// Checks of request input shared by the route modules: what fails names the field in one shape,
// 422 "validation_failed" with `field`, which the pages read.
import { HttpError } from "./http.mjs";

export const invalidField = (field) => new HttpError(422, "validation_failed", { field });
