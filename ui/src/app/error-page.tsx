import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { isRouteErrorResponse, useRouteError } from 'react-router';

// Shown by the router for a path that matches no route or a route that failed to
// load or render.
export function ErrorPage() {
  const { t } = useTranslation();
  const error = useRouteError();

  useEffect(() => console.error(error), [error]);

  let detail: string | undefined;
  if (isRouteErrorResponse(error)) detail = error.statusText || undefined;
  else if (error instanceof Error) detail = error.message || undefined;

  return (
    <div data-testid="error-page" className="flex h-screen flex-col items-center justify-center gap-2 p-6 text-center">
      <p className="text-base">{t('error.message')}</p>
      {detail && <p className="text-xs text-gray-500 italic">{detail}</p>}
    </div>
  );
}
