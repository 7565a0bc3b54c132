// Development helpers of the stand-in: the mail outbox, so testers can follow the links it sent.
export function register(router, app) {
  router.get("/dev/outbox", (ctx) => ({ items: app.outbox.list({ to: ctx.query.get("to") ?? undefined }) }), {
    auth: false,
  });
}
