import { useEffect } from 'react';
import { Outlet, useLocation } from 'react-router';

import { ErrorToast } from '@/components/ui/error-toast';
import { SpriteSheet } from '@/components/ui/sprite-icon';

import { useRootDuties } from './use-root-duties';

// Duties every window shares, whatever its route (theme, language, deep links, Esc,
// the settings window, the core log), the icon set and the toasts.
export function RootLayout() {
  const location = useLocation();
  useRootDuties();

  useEffect(() => {
    document.body.classList.add('input-body');
  }, [location.pathname]);

  return (
    <>
      <SpriteSheet />
      <Outlet />
      <ErrorToast />
    </>
  );
}
