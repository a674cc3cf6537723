import type { ChatRecord } from './types';

// Sessions grouped by the day they were created, as the history list shows them.

// "today", "yesterday", "last7Days", "last30Days" or a month "YYYY-MM".
export type DateGroup = string;

const kDayMs = 24 * 60 * 60 * 1000;

function startOfDay(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// The group of a creation time against `now`, both in local time at day precision:
// "today", "yesterday", "last7Days", "last30Days", else the month as "YYYY-MM". A time
// that cannot be read (or one in the future) counts as today.
export function dateGroupOf(created: unknown, now: Date = new Date()): DateGroup {
  const date = typeof created === 'string' || typeof created === 'number' ? new Date(created) : new Date(NaN);
  if (Number.isNaN(date.getTime())) return 'today';
  // Rounded: a day with a clock change is 23 or 25 hours long.
  const days = Math.round((startOfDay(now) - startOfDay(date)) / kDayMs);
  if (days <= 0) return 'today';
  if (days === 1) return 'yesterday';
  if (days <= 7) return 'last7Days';
  if (days <= 30) return 'last30Days';
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}`;
}

export const kNamedGroups: ReadonlySet<string> = new Set(['today', 'yesterday', 'last7Days', 'last30Days']);

// Groups in the order their first session occurs; each keeps the list's order.
export function groupSessions(chats: readonly ChatRecord[], now: Date = new Date()): { group: DateGroup; chats: ChatRecord[] }[] {
  const groups = new Map<DateGroup, ChatRecord[]>();
  for (const chat of chats) {
    const group = dateGroupOf(chat._source?.created, now);
    const members = groups.get(group);
    if (members) members.push(chat);
    else groups.set(group, [chat]);
  }
  return [...groups].map(([group, members]) => ({ group, chats: members }));
}

// What a row shows: the title, else the session's id.
export function sessionTitle(chat: ChatRecord | undefined): string {
  const title = chat?._source?.title;
  return typeof title === 'string' && title !== '' ? title : (chat?._id ?? '');
}

// What the delete dialog names: the title, else the first message, else the id.
export function sessionName(chat: ChatRecord | undefined): string {
  const title = chat?._source?.title;
  if (typeof title === 'string' && title !== '') return title;
  const first = chat?.messages?.[0]?._source?.message ?? chat?._source?.message;
  if (typeof first === 'string' && first !== '') return first;
  return chat?._id ?? '';
}
