/* The studio's release notes, newest first. */
import type { Release } from './versions';

export const RELEASES: readonly Release[] = [
  {
    version: '1.13.1',
    date: '2026-12-14',
    sections: [
      {
        type: 'feature',
        title: 'Préférences',
        description:
          "Toutes les préférences de l'application se règlent dans une seule fenêtre, enregistrées à chaque changement.",
      },
      {
        type: 'feature',
        title: 'Premiers réglages',
        description:
          "Au premier démarrage, quelques étapes pour choisir l'apparence, la sauvegarde et vos dossiers.",
      },
      {
        type: 'improvement',
        title: 'Présence Discord',
        description:
          'Votre espace de travail et votre projet apparaissent dans Discord, selon vos préférences.',
      },
      {
        type: 'fix',
        title: 'Archives de projet',
        description: 'Une archive incomplète ne remplace plus jamais une archive existante.',
      },
    ],
  },
  { version: '1.13.0', date: '2026-12-01', fromBetas: true },
  {
    version: '1.13.0-beta.1',
    date: '2026-11-20',
    sections: [
      {
        type: 'feature',
        title: 'Archives de projet',
        description:
          'Exportez un projet avec sa vidéo, ses pistes séparées et ses prises dans un seul fichier, et réimportez-le ailleurs.',
      },
      {
        type: 'improvement',
        title: 'Bibliothèque',
        description:
          'Filtres, tris et affichage de la bibliothèque sont retenus entre les sessions.',
      },
      {
        type: 'fix',
        title: 'Index des projets',
        description:
          'Un index des projets endommagé est mis de côté et reconstruit, sans perdre vos projets.',
      },
      {
        type: 'fix',
        title: 'Journal de la bêta',
        description: 'Les messages de diagnostic propres à la bêta sont plus lisibles.',
        betaOnly: true,
      },
    ],
  },
  {
    version: '1.12.2',
    date: '2026-11-05',
    sections: [
      {
        type: 'fix',
        title: 'Lecture',
        description: 'La lecture reprend sans décalage après une courte interruption du son.',
      },
    ],
  },
  {
    version: '1.12.1',
    date: '2026-10-22',
    sections: [
      {
        type: 'improvement',
        title: 'Enregistrement des prises',
        description: 'Le décompte et le volume du film pendant la prise se règlent par projet.',
      },
      {
        type: 'fix',
        title: 'Sauvegarde',
        description: 'Un arrêt brutal ne laisse plus jamais un fichier de projet à moitié écrit.',
      },
    ],
  },
  {
    version: '1.12.0',
    date: '2026-10-01',
    sections: [
      {
        type: 'feature',
        title: 'Doublage',
        description: "Enregistrez vos prises face à l'image, la bande défilant en rythme.",
      },
      {
        type: 'improvement',
        title: 'Raccourcis clavier',
        description: 'Chaque action de la bande peut recevoir la touche de votre choix.',
      },
    ],
  },
  {
    version: '1.11.0',
    date: '2026-09-03',
    sections: [
      {
        type: 'feature',
        title: 'Bande zezera',
        description:
          "Le texte de chaque réplique s'étire sur son temps de parole ; déplacez, redimensionnez et segmentez à la souris.",
      },
      {
        type: 'feature',
        title: "Forme d'onde",
        description: "La forme d'onde de la vidéo s'affiche derrière les pistes.",
      },
    ],
  },
];
