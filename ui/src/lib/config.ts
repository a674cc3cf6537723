// Values the build is configured with. The default server's address is the
// product's cloud service; a build for another service changes it here.
export const kDefaultServerAddress = 'https://cloud.vimo.invalid';

// The product's own pages, opened from the settings window's About tab: the release
// notes are a page of the documentation site, the issue tracker belongs to the source
// repository.
const kDocsSite = 'https://docs.vimo.invalid';
const kSourceRepository = 'https://github.invalid/vimo/vimo';
export const kProductLinks = {
  changelog: `${kDocsSite}/release-notes`,
  docs: kDocsSite,
  source: kSourceRepository,
  website: 'https://vimo.invalid',
  issues: `${kSourceRepository}/issues`,
} as const;

// The version shown in the launcher's footer.
export const kAppVersionText = '0.10.0-2619';

// Main window size, in logical pixels.
export const kMainWidth = 680;
export const kMainHeight = 590;
export const kCompactHeight = 84;
