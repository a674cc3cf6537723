const kColours: Record<string, string> = { green: 'bg-green-500', yellow: 'bg-yellow-400', red: 'bg-red-500' };

// The status dot of a server: coloured only when enabled, reachable by the user (public
// or signed in) and reporting a status.
export function StatusIndicator({ enabled, isPublic, hasProfile, status }: { enabled?: boolean; isPublic?: boolean; hasProfile?: boolean; status?: string }) {
  const active = Boolean(enabled && (isPublic || hasProfile) && status);
  const colour = active ? (kColours[status!] ?? 'bg-gray-400') : 'bg-gray-400';
  return <span role="status" aria-label={active ? 'active' : 'inactive'} className={`inline-block h-3 w-3 rounded-full ${colour}`} />;
}
