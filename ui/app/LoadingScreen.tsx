export function LoadingScreen() {
  return (
    <main className="flex min-h-0 flex-1 items-center justify-center bg-neutral-100 text-sm text-neutral-500">
      <p role="status">Loading Pennymoth…</p>
    </main>
  );
}
