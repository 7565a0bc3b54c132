// Why a capture device could not be opened, when the engine's error says the device is missing or
// access to it was refused. Engines word these differently ("Requested device not found", "The object
// can not be found here."), so the error's name decides; other failures are not about the device.
export type DeviceFailure = "missing" | "refused";

const BY_NAME: Record<string, DeviceFailure> = {
  NotFoundError: "missing",
  OverconstrainedError: "missing",
  DevicesNotFoundError: "missing",
  NotAllowedError: "refused",
  PermissionDeniedError: "refused",
  SecurityError: "refused",
};

export function deviceFailureOf(error: unknown): DeviceFailure | null {
  const name = typeof error === "object" && error !== null ? (error as { name?: unknown }).name : undefined;
  return typeof name === "string" && Object.hasOwn(BY_NAME, name) ? BY_NAME[name] : null;
}
