// The routing framework calls this at the start of every client navigation; we have nothing to do there.
export function onRouterTransitionStart(): void {}
