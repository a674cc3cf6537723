import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

import { initI18n } from '@/app/i18n';

initI18n();

afterEach(() => {
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
});

// The machine running the tests may be busy: give lazily loaded windows time to arrive.
configure({ asyncUtilTimeout: 10_000 });
