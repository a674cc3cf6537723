import { persistedStore, settersFor, type Setters } from './persisted';

const kFields = { isCurrentLogin: true };
type Fields = typeof kFields;
export type AuthState = Fields & Setters<Fields>;

export const useAuthStore = persistedStore<AuthState>(
  'auth-store',
  (set) => ({ ...kFields, ...settersFor(kFields, set) }),
  ['isCurrentLogin'],
);
