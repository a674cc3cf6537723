import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Outlet, useLocation } from 'react-router';

import { ErrorToast } from '@/components/ui/error-toast';
import { reportUnhandledRejections } from '@/lib/errors/report-unhandled-rejections';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';

// Duties every window shares, whatever its route: the catalogue follows the stored
// language, unhandled failures reach the core log, and the toasts are shown.
export function RootLayout() {
  const { i18n } = useTranslation();
  const language = useAppStore((s) => s.language);
  const location = useLocation();

  useEffect(() => {
    if (i18n.language !== language) void i18n.changeLanguage(language);
  }, [i18n, language]);

  useEffect(() => reportUnhandledRejections(window, (m) => platformAdapter.error(m)), []);

  useEffect(() => {
    document.body.classList.add('input-body');
  }, [location.pathname]);

  return (
    <>
      <Outlet />
      <ErrorToast />
    </>
  );
}
